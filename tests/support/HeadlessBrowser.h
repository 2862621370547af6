#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QWebSocket>
#include <memory>
#include <optional>

// Chromium without a screen, showing one page, asked what its page holds through the DevTools
// protocol: what a visitor's browser runs, scripts and WebSockets included.
class HeadlessBrowser {
public:
    // Whether Chromium is on this machine.
    static bool available();

    // Opens `url`; check `isOpen` before use.
    explicit HeadlessBrowser(const QString& url);
    ~HeadlessBrowser();
    HeadlessBrowser(const HeadlessBrowser&) = delete;
    HeadlessBrowser& operator=(const HeadlessBrowser&) = delete;

    bool isOpen() const { return page_.state() == QAbstractSocket::ConnectedState; }
    // The value of the JavaScript `expression` in the page as text, absent when it could not be
    // had within a few seconds.
    std::optional<QString> evaluate(const QString& expression);
    // What Chromium said, for a failure's message.
    QByteArray output() const { return output_; }

private:
    QTemporaryDir profile_;
    QProcess process_;
    QWebSocket page_;
    QByteArray output_;
    int lastId_ = 0;
};
