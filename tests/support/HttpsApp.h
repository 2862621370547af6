#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

// A dev server on HTTPS in its own process (https_app.py beside this file), with a self-signed
// certificate for "localhost" made for it, as dev servers make theirs.
class HttpsApp {
public:
    struct Options {
        // Where it runs: the project folder discovery names it after.
        QString directory;
        QString address = QStringLiteral("127.0.0.1");
        // Words that show up in its command line.
        QStringList words;
        // Take a port inside the range discovery probes, rather than any free one.
        bool discoverable = false;
    };

    explicit HttpsApp(const Options& options);
    HttpsApp() : HttpsApp(Options{}) {}
    ~HttpsApp();
    HttpsApp(const HttpsApp&) = delete;
    HttpsApp& operator=(const HttpsApp&) = delete;

    // 0 when it could not start.
    quint16 port() const { return port_; }
    qint64 pid() const { return process_ ? process_->processId() : 0; }
    QString certificateFile() const { return files_.filePath(QStringLiteral("cert.pem")); }

private:
    bool makeCertificate();
    bool tryStart(const Options& options, quint16 port);

    QTemporaryDir files_;
    std::unique_ptr<QProcess> process_;
    quint16 port_ = 0;
};
