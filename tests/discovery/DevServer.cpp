/*
 * Starts the fixture server as a child process on a given port or a random one, and counts it as
 * started only when its first output begins with "ready". The constructor retries random ports
 * until port_ is set, but tries a fixed port only once. Each tryStart replaces process_, and stop,
 * which the destructor also runs, kills and reaps the current process.
 */
#include "DevServer.h"

#include <QRandomGenerator>
#include <signal.h>

namespace {

// If twenty random ports all fail, port() stays 0.
constexpr int startAttempts = 20;
constexpr int readyTimeoutMs = 5000;
// Inside the range scans probe and outside the table of framework ports.
constexpr int lowestPort = 6000;
constexpr int highestPort = 9900;

} // namespace

DevServer::DevServer(const QString& directory, const Options& options) {
    for (int attempt = 0; attempt < startAttempts && port_ == 0; ++attempt) {
        const auto port = options.port != 0
                              ? options.port
                              : static_cast<quint16>(
                                    QRandomGenerator::global()->bounded(lowestPort, highestPort));
        if (tryStart(directory, options, port) || options.port != 0)
            break;
    }
}

DevServer::DevServer(const QString& directory, const QStringList& words, const QString& address,
                     const QString& program)
    : DevServer(directory, Options{words, address, program, 0, {}}) {}

DevServer::~DevServer() {
    stop();
}

void DevServer::goSilent() const {
    ::kill(static_cast<pid_t>(pid()), SIGUSR1);
}

void DevServer::stop() {
    process_->kill();
    process_->waitForFinished();
}

bool DevServer::tryStart(const QString& directory, const Options& options, quint16 port) {
    process_ = std::make_unique<QProcess>();
    process_->setWorkingDirectory(directory);
    if (options.inChild)
        process_->setChildProcessModifier(options.inChild);
    process_->start(options.program,
                    QStringList{QString::number(port), options.address} + options.words);
    // Only the first chunk read within five seconds is checked.
    if (!process_->waitForReadyRead(readyTimeoutMs) || !process_->readAll().startsWith("ready")) {
        stop();
        return false;
    }
    port_ = port;
    return true;
}
