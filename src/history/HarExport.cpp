/*
 * Turns recorded requests into a HAR 1.2 JSON object. document walks the requests in order, gives
 * each new link a page id (page_1, page_2, …), parses both heads, loads each body through the
 * caller's loader, and builds the request, response and timing objects, adding WebSocket messages
 * for upgraded entries. bytes serializes that object as indented JSON. The redaction option
 * touches only header values and cookie lists.
 */
#include "history/HarExport.h"

#include "history/BodyDecoding.h"
#include "history/HttpHead.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QUrl>
#include <QUrlQuery>

using namespace Qt::Literals::StringLiterals;

namespace HarExport {
namespace {

// Opcode 1 is a WebSocket text frame: its payload is written as text, and any other opcode's as
// base64.
constexpr int textOpcode = 1;
constexpr double usPerMs = 1000.0;

QString isoTime(qint64 ms) {
    // UTC with milliseconds, the form HAR dates take.
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

QString text(const QByteArray& bytes) {
    // Invalid UTF-8 is not refused here; Qt puts replacement characters in its place.
    return QString::fromUtf8(bytes);
}

// A step's length in milliseconds, -1 when either end of it is unknown.
double span(qint64 fromUs, qint64 toUs) {
    // For example, 2000 µs to 3500 µs gives 1.5 ms; a negative end or an end before its start
    // gives -1.
    if (fromUs < 0 || toUs < 0 || toUs < fromUs)
        return -1;
    return double(toUs - fromUs) / usPerMs;
}

QJsonArray headers(const HttpHead& head, const Options& options) {
    QJsonArray list;
    for (const auto& [name, value] : head.fields) {
        // A redacted header keeps its name and only its value is replaced.
        const bool hidden = options.redactSecrets && isSecretHeader(name);
        list.append(
            QJsonObject{{u"name"_s, text(name)},
                        {u"value"_s, hidden ? QString::fromLatin1(redactedValue) : text(value)}});
    }
    return list;
}

// Adds "name=value" as a HAR cookie; anything without a name is left out.
void appendCookie(QJsonArray& cookies, const QByteArray& pair) {
    // A missing '=' (-1) or one at the start (0) drops the pair: "=abc" is skipped, while "a="
    // keeps an empty value.
    const qsizetype eq = pair.indexOf('=');
    if (eq <= 0)
        return;
    cookies.append(QJsonObject{{u"name"_s, text(pair.first(eq).trimmed())},
                               {u"value"_s, text(pair.sliced(eq + 1).trimmed())}});
}

QJsonArray requestCookies(const HttpHead& head, const Options& options) {
    QJsonArray cookies;
    // With redaction on, the list stays empty even though cookie headers exist.
    if (options.redactSecrets)
        return cookies;
    for (const auto& [name, value] : head.fields) {
        if (name.compare("cookie", Qt::CaseInsensitive) != 0)
            continue;
        // One Cookie header carries several pairs separated by ';'.
        for (const QByteArray& pair : value.split(';'))
            appendCookie(cookies, pair);
    }
    return cookies;
}

QJsonArray responseCookies(const HttpHead& head, const Options& options) {
    QJsonArray cookies;
    if (options.redactSecrets)
        return cookies;
    for (const auto& [name, value] : head.fields) {
        if (name.compare("set-cookie", Qt::CaseInsensitive) != 0)
            continue;
        // Only the part before the first ';' is the cookie itself: "id=7; Path=/" gives id with
        // value 7.
        appendCookie(cookies, value.split(';').value(0));
    }
    return cookies;
}

bool isText(const QByteArray& bytes, const QByteArray& mimeType) {
    // Media types and octet-stream are always base64; any other body is text only when it is valid
    // UTF-8 with no NUL byte.
    const QByteArray mime = mimeType.toLower();
    if (mime.startsWith("image/") || mime.startsWith("audio/") || mime.startsWith("video/") ||
        mime.contains("octet-stream"))
        return false;
    return QByteArrayView(bytes).isValidUtf8() && !bytes.contains('\0');
}

QJsonObject content(const HttpHead& head, const QByteArray& body) {
    const QByteArray mime = head.value("content-type").value_or(QByteArray());
    const QByteArray decoded = BodyDecoding::decoded(head, body);
    QJsonObject object{{u"size"_s, double(decoded.size())}, {u"mimeType"_s, text(mime)}};
    object[u"compression"_s] = double(body.size() - decoded.size());
    // An empty body gets only its size and type, with no text field.
    if (decoded.isEmpty())
        return object;
    if (isText(decoded, mime)) {
        object[u"text"_s] = text(decoded);
    } else {
        object[u"text"_s] = QString::fromLatin1(decoded.toBase64());
        object[u"encoding"_s] = QStringLiteral("base64");
    }
    return object;
}

QString statusText(const HttpHead& head) {
    // "HTTP/1.1 404 Not Found" splits into parts whose third onward, joined again, give "Not
    // Found", so a reason phrase with spaces survives.
    const QList<QByteArray> parts = head.startLine.split(' ');
    return text(parts.mid(2).join(' '));
}

// A body's size as it came, without the chunked framing around its pieces; the whole stored size
// when only part of it was kept.
double bodySize(const HttpHead& head, const StoredBody& stored, const QByteArray& body) {
    // For example, a chunked body of "5\r\nhello\r\n0\r\n\r\n" counts 5; when dechunking fails or
    // the stored body reports truncation, the recorded size is used.
    const bool chunked =
        head.value("transfer-encoding").value_or(QByteArray()).toLower().contains("chunked");
    if (chunked && !stored.truncated()) {
        if (const auto joined = BodyDecoding::dechunk(body))
            return double(joined->size());
    }
    return double(stored.size);
}

QJsonObject request(const RecordedRequest& r, const HttpHead& head, const QByteArray& body,
                    const Options& options) {
    // A target without a leading slash gets one; the link stands as the host, under wss for an
    // upgraded entry and https otherwise.
    const QString path = r.target.startsWith(u'/') ? r.target : u"/"_s + r.target;
    const QString scheme = r.upgraded ? QStringLiteral("wss") : QStringLiteral("https");
    const QUrl url(scheme + u"://"_s + r.link + path);
    QJsonArray query;
    // Query items are listed decoded while the url field itself stays fully encoded.
    for (const auto& [name, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
        query.append(QJsonObject{{u"name"_s, name}, {u"value"_s, value}});
    QJsonObject object{
        {u"method"_s, r.method},
        {u"url"_s, url.toString(QUrl::FullyEncoded)},
        {u"httpVersion"_s, r.version},
        {u"cookies"_s, requestCookies(head, options)},
        {u"headers"_s, headers(head, options)},
        {u"queryString"_s, query},
        {u"headersSize"_s, double(r.requestHead.size())},
        {u"bodySize"_s, bodySize(head, r.requestBody, body)},
    };
    // The recorded size also counts skipped bytes, so postData can appear while the loaded body is
    // empty.
    if (r.requestBody.size > 0) {
        const QByteArray mime = head.value("content-type").value_or(QByteArray());
        const QByteArray decoded = BodyDecoding::decoded(head, body);
        QJsonObject postData{{u"mimeType"_s, text(mime)}, {u"params"_s, QJsonArray()}};
        if (isText(decoded, mime)) {
            postData[u"text"_s] = text(decoded);
        } else {
            postData[u"text"_s] = QString::fromLatin1(decoded.toBase64());
            postData[u"encoding"_s] = QStringLiteral("base64");
            postData[u"comment"_s] = QStringLiteral("Binary body, base64-encoded");
        }
        object[u"postData"_s] = postData;
    }
    return object;
}

QJsonObject response(const RecordedRequest& r, const HttpHead& head, const QByteArray& body,
                     const Options& options) {
    return QJsonObject{
        {u"status"_s, r.status},
        {u"statusText"_s, statusText(head)},
        {u"httpVersion"_s, head.version().isEmpty() ? r.version : text(head.version())},
        {u"cookies"_s, responseCookies(head, options)},
        {u"headers"_s, headers(head, options)},
        {u"content"_s, content(head, body)},
        {u"redirectURL"_s, text(head.value("location").value_or(QByteArray()))},
        {u"headersSize"_s, r.responseHead.isEmpty() ? -1.0 : double(r.responseHead.size())},
        {u"bodySize"_s, r.responseHead.isEmpty() ? -1.0 : bodySize(head, r.responseBody, body)},
    };
}

QJsonObject timings(const RecordedRequest& r) {
    // wait runs from the app connection to the first response byte, receive from there to the end.
    const double wait = span(r.connectedUs, r.firstByteUs);
    const double receive = span(r.firstByteUs, r.doneUs);
    return QJsonObject{
        {u"blocked"_s, span(0, r.headUs)},
        {u"dns"_s, -1},
        {u"connect"_s, span(r.headUs, r.connectedUs)},
        {u"ssl"_s, -1},
        {u"send"_s, 0},
        {u"wait"_s, wait},
        {u"receive"_s, receive},
    };
}

QJsonArray messages(const RecordedRequest& r) {
    QJsonArray list;
    for (const WebSocketMessage& m : r.messages) {
        const bool textual = m.opcode == textOpcode;
        list.append(QJsonObject{
            {u"type"_s, m.fromVisitor ? u"send"_s : u"receive"_s},
            {u"time"_s, double(r.acceptedMs) / 1000.0 + double(m.atUs) / 1e6},
            {u"opcode"_s, m.opcode},
            {u"data"_s, textual ? text(m.payload) : QString::fromLatin1(m.payload.toBase64())},
        });
    }
    return list;
}

} // namespace

bool isSecretHeader(QByteArrayView name) {
    // Header names match regardless of case.
    for (const char* secret : {"authorization", "proxy-authorization", "cookie", "set-cookie"}) {
        if (name.compare(secret, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QJsonObject document(const QList<RecordedRequest>& requests, const BodyLoader& load,
                     const Options& options) {
    QMap<QString, QString> pageOfLink;
    QJsonArray pages;
    QJsonArray entries;
    for (const RecordedRequest& r : requests) {
        // Links get pages in first-seen order, each reused by all later entries of that link.
        if (!pageOfLink.contains(r.link)) {
            const QString id = QStringLiteral("page_%1").arg(pageOfLink.size() + 1);
            pageOfLink.insert(r.link, id);
            pages.append(QJsonObject{
                {u"startedDateTime"_s, isoTime(r.acceptedMs)},
                {u"id"_s, id},
                {u"title"_s, u"https://"_s + r.link + u"/"_s},
                {u"pageTimings"_s, QJsonObject{{u"onContentLoad"_s, -1}, {u"onLoad"_s, -1}}},
            });
        }
        const HttpHead requestHead = HttpHeads::parse(r.requestHead);
        const HttpHead responseHead = HttpHeads::parse(r.responseHead);
        const QJsonObject entryTimings = timings(r);
        // Unknown steps (-1) count as zero: blocked 1, connect -1, send 0, wait 20, receive 5 give
        // 26 ms.
        double total = 0;
        for (const char* step : {"blocked", "connect", "send", "wait", "receive"})
            total += std::max(0.0, entryTimings[QLatin1StringView(step)].toDouble());
        QJsonObject entry{
            {u"pageref"_s, pageOfLink.value(r.link)},
            {u"startedDateTime"_s, isoTime(r.acceptedMs)},
            {u"time"_s, total},
            {u"request"_s, request(r, requestHead, load(r.requestBody), options)},
            {u"response"_s, response(r, responseHead, load(r.responseBody), options)},
            {u"cache"_s, QJsonObject()},
            {u"timings"_s, entryTimings},
            {u"connection"_s, QString::number(r.id)},
        };
        if (r.upgraded) {
            entry[u"_resourceType"_s] = QStringLiteral("websocket");
            entry[u"_webSocketMessages"_s] = messages(r);
        }
        entries.append(entry);
    }
    return QJsonObject{
        {u"log"_s, QJsonObject{
                       {u"version"_s, u"1.2"_s},
                       {u"creator"_s, QJsonObject{{u"name"_s, u"Skerrow"_s},
                                                  {u"version"_s, QStringLiteral(SKERROW_VERSION)}}},
                       {u"pages"_s, pages},
                       {u"entries"_s, entries},
                   }}};
}

QByteArray bytes(const QList<RecordedRequest>& requests, const BodyLoader& load,
                 const Options& options) {
    // Indented, so a person can read the exported file.
    return QJsonDocument(document(requests, load, options)).toJson(QJsonDocument::Indented);
}

} // namespace HarExport
