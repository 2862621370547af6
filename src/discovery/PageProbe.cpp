/*
 * Probes local ports for a web page. tcpConnect makes a non-blocking connect whose wait poll
 * bounds. fetch makes one GET with a throw-away network client inside a local event loop, capped
 * in bytes and in time. httpGet(port) tries plain HTTP and TLS on both loopback addresses and
 * remembers per port which one worked or failed. pageTitle and iconHref pull pieces out of the
 * HTML with regular expressions, and favicon fetches and caches the icon. The static caches have
 * no lock, so every call must come from the same thread.
 */
#include "discovery/PageProbe.h"

#include "discovery/TextTrim.h"

#include <QEventLoop>
#include <QHash>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSet>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStringDecoder>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QUrl>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace PortScanner {
namespace {

// IPv4 comes first, and the IPv6 address is bracketed for use in a URL.
const QString pageHosts[] = {QStringLiteral("127.0.0.1"), QStringLiteral("[::1]")};
// The code relies on the order: index 0 is plain HTTP and index 1 is TLS.
const QString schemes[] = {QStringLiteral("http://"), QStringLiteral("https://")};

// An absent image records a failed fetch, and fetchedAt decides when to try again.
struct IconEntry {
    std::optional<QImage> image;
    QDateTime fetchedAt;
};

// Only the single scan thread uses it, so it needs no lock.
QHash<QString, IconEntry>& iconCache() {
    static QHash<QString, IconEntry> cache;
    return cache;
}

// The ports whose page came over TLS last time: they are asked over TLS first, so a scan does not
// pay a refused plain request for each of them every time.
QSet<qint64>& tlsPorts() {
    static QSet<qint64> ports;
    return ports;
}

// When TLS last failed to give a page on a port.
QHash<qint64, std::chrono::steady_clock::time_point>& tlsRefusedAt() {
    static QHash<qint64, std::chrono::steady_clock::time_point> ports;
    return ports;
}

// Dev servers on the user's own machine serve HTTPS with certificates of their own making; there
// is no one between us and them for a check to keep out.
bool isLoopback(const QUrl& url) {
    const QString host = url.host();
    return host == QStringLiteral("localhost") || QHostAddress(host).isLoopback();
}

// Without okOnly any status from 100 to 599 counts, so a 404 page still gives a title. With okOnly
// only 200 to 299 count.
bool statusAccepted(int status, bool okOnly) {
    return okOnly ? (status >= 200 && status <= 299) : (status >= 100 && status <= 599);
}

} // namespace

// Only numeric hosts are accepted, so no name lookup is made, and only the first address returned
// is tried.
bool tcpConnect(const QString& host, quint16 port, int timeoutMs) {
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const QByteArray service = QByteArray::number(port);
    if (::getaddrinfo(host.toLatin1().constData(), service.constData(), &hints, &found) != 0 ||
        !found)
        return false;
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);

    const int fd =
        ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
    if (fd < 0)
        return false;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    bool connected = false;
    if (::connect(fd, found->ai_addr, found->ai_addrlen) == 0) {
        connected = true;
    } else if (errno == EINPROGRESS) {
        pollfd entry{fd, POLLOUT, 0};
        // Writable within the time means the attempt has ended, and SO_ERROR tells whether it
        // succeeded. A timeout or a poll error leaves connected false.
        if (::poll(&entry, 1, timeoutMs) == 1) {
            int error = 0;
            socklen_t length = sizeof error;
            connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
    }
    ::close(fd);
    return connected;
}

namespace {

struct Fetched {
    std::optional<QByteArray> body;
    // The server ended the exchange without an HTTP answer, as a server that speaks TLS does.
    bool endedWithoutHttp = false;
};

Fetched fetch(const QString& url, qsizetype maxBytes, bool okOnly) {
    const QUrl parsed(url, QUrl::StrictMode);
    // An invalid or relative URL gives an empty Fetched, with endedWithoutHttp false.
    if (!parsed.isValid() || parsed.isRelative())
        return {};

    QNetworkRequest request(parsed);
    request.setRawHeader("Connection", "close");
    request.setTransferTimeout(requestTimeoutMs);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::PreferNetwork);
    if (parsed.scheme() == QStringLiteral("https") && isLoopback(parsed)) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        request.setSslConfiguration(tls);
    }

    // A throw-away client per request: no cache, cookies or connections carry over.
    QNetworkAccessManager client;
    client.setTransferTimeout(requestTimeoutMs);
    client.setCookieJar(nullptr);
    Fetched fetched;
    QEventLoop loop;
    QNetworkReply* reply = client.get(request);

    bool answered = false;
    // answered stops the body being taken twice when the cap handler and the finished handler both
    // run.
    const auto takeBody = [&] {
        if (std::exchange(answered, true))
            return;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // With no status there was no HTTP answer. A refused connection, a cancel or a timeout
        // does not count as the server ending the exchange; any other error does.
        if (!status.isValid()) {
            const QNetworkReply::NetworkError error = reply->error();
            fetched.endedWithoutHttp = error != QNetworkReply::ConnectionRefusedError &&
                                       error != QNetworkReply::OperationCanceledError &&
                                       error != QNetworkReply::TimeoutError;
            return;
        }
        if (!statusAccepted(status.toInt(), okOnly))
            return;
        // Anything past maxBytes is dropped, and an empty body gives no body even when the status
        // was accepted.
        QByteArray body = reply->read(maxBytes);
        if (!body.isEmpty())
            fetched.body = std::move(body);
    };
    // Stops reading once the cap is reached so a huge answer is not downloaded in full.
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        // Below the cap the loop keeps waiting for finished or for the time limit.
        if (reply->bytesAvailable() >= maxBytes) {
            takeBody();
            loop.quit();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, [&] {
        takeBody();
        loop.quit();
    });
    // Whatever the transfer timeout does, the loop stops after answerWaitMs at most.
    QTimer::singleShot(answerWaitMs, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);

    // Disconnecting first stops abort's finished signal from reaching the handlers.
    QObject::disconnect(reply, nullptr, &loop, nullptr);
    reply->abort();
    delete reply;
    return fetched;
}

// The page over one scheme on the first loopback address that gives one.
std::optional<std::pair<QString, QString>> pageOver(const QString& scheme, qint64 port,
                                                    bool& endedWithoutHttp) {
    // Hosts are tried in order, and the first body that decodes as valid UTF-8 wins.
    // endedWithoutHttp is raised if any host ended the request without an HTTP answer.
    for (const QString& host : pageHosts) {
        const QString url =
            scheme + host + QLatin1Char(':') + QString::number(port) + QLatin1Char('/');
        const Fetched fetched = fetch(url, pageBodyCap, false);
        endedWithoutHttp = endedWithoutHttp || fetched.endedWithoutHttp;
        if (!fetched.body)
            continue;
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder(*fetched.body);
        if (!decoder.hasError())
            return std::pair{url, std::move(text)};
    }
    return std::nullopt;
}

} // namespace

std::optional<QByteArray> httpGet(const QString& url, qsizetype maxBytes, bool okOnly) {
    return fetch(url, maxBytes, okOnly).body;
}

// TLS is tried on a port that ended a plain request without an answer, and then not again for a
// while if it does not give a page either: a port that speaks neither costs no handshake a scan.
std::optional<std::pair<QString, QString>> httpGet(qint64 port) {
    // A port that served TLS last time is asked over TLS first. If that fails it loses its place
    // and plain HTTP is tried. TLS is tried after plain HTTP only when a plain request ended
    // without an answer and the last TLS failure is 30 s old or more. A failure at t = 0 s skips
    // TLS at t = 10 s and tries it again at t = 31 s.
    bool endedWithoutHttp = false;
    if (tlsPorts().contains(port)) {
        if (auto page = pageOver(schemes[1], port, endedWithoutHttp))
            return page;
        tlsPorts().remove(port);
    }
    // Reset so that only the plain attempt decides whether TLS is worth trying.
    endedWithoutHttp = false;
    if (auto page = pageOver(schemes[0], port, endedWithoutHttp))
        return page;
    const auto now = std::chrono::steady_clock::now();
    auto& refused = tlsRefusedAt();
    if (const auto last = refused.constFind(port);
        !endedWithoutHttp || (last != refused.constEnd() && now - *last < tlsRetryDelay))
        return std::nullopt;
    // The TLS attempt's own flag plays no part in the decision.
    bool ignored = false;
    if (auto page = pageOver(schemes[1], port, ignored)) {
        refused.remove(port);
        tlsPorts().insert(port);
        return page;
    }
    refused.insert(port, now);
    return std::nullopt;
}

bool servesHttps(const QString& pageUrl) {
    return pageUrl.startsWith(schemes[1]);
}

std::optional<QString> pageTitle(const QString& from) {
    // The lazy .*? stops at the first closing tag, and the match ignores case.
    static const QRegularExpression titlePattern(QStringLiteral("<title[^>]*>(.*?)</title>"),
                                                 QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = titlePattern.match(from);
    if (!match.hasMatch())
        return std::nullopt;
    const QString matched = match.captured(0);
    const qsizetype open = matched.indexOf(QLatin1Char('>'));
    const qsizetype close = matched.lastIndexOf(QStringLiteral("</"));
    // The inner text lies between the first '>' and the last "</" of the match, trimmed of blanks.
    const QString inner = trimBlanks(matched.mid(open + 1, close - open - 1));
    if (inner.isEmpty())
        return std::nullopt;

    // Cut at user-perceived characters so no emoji or accent is split.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, inner);
    qsizetype count = 0;
    while (graphemes.toNextBoundary() != -1) {
        if (++count == titleLengthCap)
            return inner.left(graphemes.position());
    }
    return inner;
}

std::optional<QString> iconHref(const QString& from) {
    static const QRegularExpression linkTag(QStringLiteral("<link\\b[^>]*>"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression relAttribute(QStringLiteral("\\brel\\s*=\\s*[\"']?([^\"'>]*)"),
                                                 QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression hrefAttribute(
        QStringLiteral("\\bhref\\s*=\\s*[\"']?([^\"'\\s>]+)"),
        QRegularExpression::CaseInsensitiveOption);

    // The first <link> whose rel contains "icon" (as in "shortcut icon") and that has an href
    // wins. The href runs up to a quote, a blank or '>'.
    QRegularExpressionMatchIterator tags = linkTag.globalMatch(from);
    while (tags.hasNext()) {
        const QString tag = tags.next().captured(0);
        const QRegularExpressionMatch rel = relAttribute.match(tag);
        if (!rel.hasMatch() || !rel.captured(1).toLower().contains(QStringLiteral("icon")))
            continue;
        const QRegularExpressionMatch href = hrefAttribute.match(tag);
        if (href.hasMatch())
            return href.captured(1);
    }
    return std::nullopt;
}

std::optional<QImage> favicon(qint64 port, const QString& base, const QString& body,
                              const Clock& clock) {
    const QString reference = iconHref(body).value_or(QStringLiteral("/favicon.ico"));
    const QUrl relative(reference, QUrl::StrictMode);
    const QUrl baseUrl(base, QUrl::StrictMode);
    if (!relative.isValid() || !baseUrl.isValid())
        return std::nullopt;
    const QUrl absolute = baseUrl.resolved(relative);
    if (!absolute.isValid())
        return std::nullopt;
    const QString address = absolute.toString(QUrl::FullyEncoded);
    // The key combines the port and the address, so the same address on two ports is cached twice.
    const QString key = QString::number(port) + QLatin1Char('|') + address;

    const QDateTime now = clock();
    auto& cache = iconCache();
    // A fetched image is kept for good, and a failure is not retried within iconRetryDelay * 1000
    // = 30000 ms.
    if (const auto entry = cache.constFind(key); entry != cache.constEnd()) {
        if (entry->image)
            return entry->image;
        if (entry->fetchedAt.msecsTo(now) < static_cast<qint64>(iconRetryDelay * 1000))
            return std::nullopt;
    }

    std::optional<QImage> image;
    // Only a 2xx answer of up to 524288 bytes is decoded, and an image that does not decode or has
    // no width counts as a failure.
    if (const std::optional<QByteArray> bytes = httpGet(address, iconBodyCap, true)) {
        QImage decoded = QImage::fromData(*bytes);
        if (!decoded.isNull() && decoded.width() > 0)
            image = std::move(decoded);
    }
    // Success and failure alike are stored with the current time.
    cache.insert(key, IconEntry{image, now});
    return image;
}

} // namespace PortScanner
