/*
 * Starts a test HTTPS app in its own process. It first makes a self-signed EC certificate and key
 * for localhost in a temporary folder, then launches the app with the port, address, certificate,
 * key and extra words, and waits for a "ready <port>" line. Up to 20 launches are tried. A
 * discoverable app gets a random port in the probed range each time; otherwise it gets port 0. The
 * destructor kills the process.
 */
#include "support/HttpsApp.h"

#include <QRandomGenerator>

namespace {

constexpr int startAttempts = 20;
constexpr int toolTimeoutMs = 20000;
constexpr int readyTimeoutMs = 10000;
// Inside the range scans probe and outside the table of framework ports.
constexpr int lowestDiscoverablePort = 6000;
constexpr int highestDiscoverablePort = 9900;

} // namespace

HttpsApp::HttpsApp(const Options& options) {
    // Without a certificate nothing is launched, and port() stays 0.
    if (!makeCertificate())
        return;
    // The loop stops at the first launch that reports a port, so port_ doubles as the success
    // flag.
    for (int attempt = 0; attempt < startAttempts && port_ == 0; ++attempt) {
        // bounded excludes its upper end, so ports run from 6000 to 9899. A random port may be
        // taken, which is why launches are retried.
        const auto port = options.discoverable
                              ? static_cast<quint16>(QRandomGenerator::global()->bounded(
                                    lowestDiscoverablePort, highestDiscoverablePort))
                              : quint16{0};
        tryStart(options, port);
    }
}

HttpsApp::~HttpsApp() {
    if (process_) {
        process_->kill();
        process_->waitForFinished();
    }
}

bool HttpsApp::makeCertificate() {
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                   QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=DNS:localhost"), QStringLiteral("-keyout"),
                   files_.filePath(QStringLiteral("key.pem")), QStringLiteral("-out"),
                   certificateFile()});
    // A timeout or a nonzero exit code both count as failure.
    return openssl.waitForFinished(toolTimeoutMs) && openssl.exitCode() == 0;
}

bool HttpsApp::tryStart(const Options& options, quint16 port) {
    // Each attempt replaces process_. The earlier QProcess was already killed at the end of its
    // own attempt.
    process_ = std::make_unique<QProcess>();
    if (!options.directory.isEmpty())
        process_->setWorkingDirectory(options.directory);
    process_->start(QStringLiteral(SKERROW_HTTPS_APP),
                    QStringList{QString::number(port), options.address, certificateFile(),
                                files_.filePath(QStringLiteral("key.pem"))} +
                        options.words);
    if (process_->waitForReadyRead(readyTimeoutMs)) {
        const QByteArray line = process_->readLine().trimmed();
        if (line.startsWith("ready ")) {
            // "ready 8443" becomes 8443. A non-numeric rest gives 0, so the constructor's loop
            // tries again even though this returns true.
            port_ = static_cast<quint16>(line.sliced(6).toUInt());
            return true;
        }
    }
    // A launch that never said ready is killed here, so it doesn't linger beside the next attempt.
    process_->kill();
    process_->waitForFinished();
    return false;
}
