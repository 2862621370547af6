/*
 * Drives a headless Chromium for tests. The constructor starts it with a fresh profile and
 * DevTools on a port it picks, reads that port from its output, finds the page's DevTools
 * WebSocket address through /json/list and connects to it. evaluate sends one Runtime.evaluate
 * call with a new id and waits for the reply carrying that id. The destructor closes the socket
 * and kills the process.
 */
#include "support/HeadlessBrowser.h"

#include "support/Wait.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QStandardPaths>
#include <chrono>

using namespace std::chrono_literals;

namespace {

const QString program = QStringLiteral("chromium");
constexpr auto startLimit = 30s;
constexpr auto answerLimit = 5s;

// The page's DevTools address from the browser's list of targets on `port`.
QString pageSocket(quint16 port) {
    QNetworkAccessManager network;
    QNetworkReply* reply = network.get(
        QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/json/list").arg(port))));
    // On timeout this gives an empty address, which the constructor treats as "try again".
    if (!waitUntil([reply] { return reply->isFinished(); }, answerLimit))
        return {};
    const QJsonArray targets = QJsonDocument::fromJson(reply->readAll()).array();
    reply->deleteLater();
    // The first target of type "page" is used; other targets such as workers are skipped.
    for (const QJsonValue target : targets) {
        if (target[QStringLiteral("type")].toString() == QStringLiteral("page"))
            return target[QStringLiteral("webSocketDebuggerUrl")].toString();
    }
    return {};
}

} // namespace

bool HeadlessBrowser::available() {
    return !QStandardPaths::findExecutable(program).isEmpty();
}

HeadlessBrowser::HeadlessBrowser(const QString& url) {
    process_.setProcessChannelMode(QProcess::MergedChannels);
    // Port 0: Chromium picks one and says which on its first lines.
    process_.start(program, {QStringLiteral("--headless=new"), QStringLiteral("--no-sandbox"),
                             QStringLiteral("--disable-gpu"), QStringLiteral("--no-first-run"),
                             QStringLiteral("--user-data-dir=") + profile_.path(),
                             QStringLiteral("--remote-debugging-port=0"), url});
    static const QRegularExpression listening(
        QStringLiteral("DevTools listening on ws://[^:]+:(\\d+)/"));
    quint16 port = 0;
    waitUntil(
        [&] {
            // Output accumulates, so a "DevTools listening" line split across reads still matches,
            // and all of it stays for output().
            output_ += process_.readAll();
            const QRegularExpressionMatch match = listening.match(QString::fromUtf8(output_));
            if (match.hasMatch())
                port = static_cast<quint16>(match.captured(1).toUInt());
            // The wait also ends once the process has exited, and port 0 then means startup
            // failed.
            return port != 0 || process_.state() == QProcess::NotRunning;
        },
        startLimit);
    if (port == 0)
        return;
    QString socket;
    // The page target may not be listed yet just after startup, so the list is fetched again until
    // it is or startLimit passes.
    waitUntil([&] { return !(socket = pageSocket(port)).isEmpty(); }, startLimit);
    if (socket.isEmpty())
        return;
    page_.open(QUrl(socket));
    waitUntil([this] { return isOpen(); }, answerLimit);
}

HeadlessBrowser::~HeadlessBrowser() {
    page_.abort();
    process_.kill();
    process_.waitForFinished();
}

std::optional<QString> HeadlessBrowser::evaluate(const QString& expression) {
    // A new id for each call ties the reply to this call; replies with any other id are ignored.
    const int id = ++lastId_;
    std::optional<QString> value;
    const QMetaObject::Connection answered =
        QObject::connect(&page_, &QWebSocket::textMessageReceived, [&](const QString& message) {
            const QJsonObject answer = QJsonDocument::fromJson(message.toUtf8()).object();
            if (answer[QStringLiteral("id")].toInt() != id)
                return;
            const QJsonValue result = answer[QStringLiteral("result")][QStringLiteral("result")];
            // Any reply with this id counts as answered. If it carries no value, the result is an
            // empty string rather than absent.
            value = result[QStringLiteral("value")].toVariant().toString();
        });
    const QJsonObject call{
        {QStringLiteral("id"), id},
        {QStringLiteral("method"), QStringLiteral("Runtime.evaluate")},
        {QStringLiteral("params"), QJsonObject{{QStringLiteral("expression"), expression},
                                               {QStringLiteral("returnByValue"), true}}}};
    page_.sendTextMessage(QString::fromUtf8(QJsonDocument(call).toJson(QJsonDocument::Compact)));
    waitUntil([&] { return value.has_value(); }, answerLimit);
    // Disconnecting before returning keeps a late reply from writing into `value` after it is
    // gone.
    QObject::disconnect(answered);
    return value;
}
