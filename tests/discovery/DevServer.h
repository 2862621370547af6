#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

// A dev server in its own process (the fixture server), started from a chosen directory.
class DevServer {
public:
    struct Options {
        // Words that show up in its command line; "--share-with-child" also has a child process
        // hold the listening socket.
        QStringList words;
        QString address = QStringLiteral("127.0.0.1");
        QString program = QStringLiteral(FIXTURE_SERVER);
        // The port to take; 0 picks a free one inside the range scans probe.
        quint16 port = 0;
        // Runs in the child before the server starts: another user, another network namespace.
        std::function<void()> inChild;
    };

    DevServer(const QString& directory, const Options& options);
    DevServer(const QString& directory, const QStringList& words = {},
              const QString& address = QStringLiteral("127.0.0.1"),
              const QString& program = QStringLiteral(FIXTURE_SERVER));
    ~DevServer();
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    // 0 when the server could not start.
    quint16 port() const { return port_; }
    qint64 pid() const { return process_->processId(); }
    // Makes it stop answering HTTP while it keeps listening.
    void goSilent() const;
    // Ends the process and waits for it.
    void stop();

private:
    bool tryStart(const QString& directory, const Options& options, quint16 port);

    std::unique_ptr<QProcess> process_;
    quint16 port_ = 0;
};
