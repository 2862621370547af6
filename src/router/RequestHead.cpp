#include "router/RequestHead.h"

#include "contract/Contract.h"
#include "net/HttpMessage.h"

#include <QByteArrayView>
#include <utility>

namespace RequestHead {
namespace {

constexpr QByteArrayView terminator("\r\n\r\n");
constexpr QByteArrayView lineBreak("\r\n");
constexpr char badRequestBody[] = "bad request: %1";

// Header names are ASCII tokens, so they match without regard to ASCII letter case only.
// `lowerName` ends in the colon, or is followed by one in `line` when `colon` asks for it.
bool startsWithName(QByteArrayView line, QByteArrayView lowerName, bool colon = false) {
    if (colon && (line.size() <= lowerName.size() || line[lowerName.size()] != ':'))
        return false;
    if (line.size() < lowerName.size())
        return false;
    for (qsizetype i = 0; i < lowerName.size(); ++i) {
        char c = line[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerName[i])
            return false;
    }
    return true;
}

QByteArrayView valueOf(QByteArrayView line) {
    QByteArrayView value = line.sliced(line.indexOf(':') + 1);
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!value.isEmpty() && blank(value.front()))
        value = value.sliced(1);
    while (!value.isEmpty() && blank(value.back()))
        value.chop(1);
    return value;
}

// Splits "name[:port]" (a bracketed IPv6 literal keeps its colons) and lower-cases the name.
std::pair<QByteArray, QByteArrayView> splitAuthority(QByteArrayView authority) {
    const qsizetype colon = authority.lastIndexOf(':');
    const qsizetype bracket = authority.lastIndexOf(']');
    if (colon < 0 || colon < bracket)
        return {authority.toByteArray().toLower(), {}};
    return {authority.first(colon).toByteArray().toLower(), authority.sliced(colon + 1)};
}

// Whether the Host a request carries names the public host it is routed by. The tunnel delivers
// the visitor's Host, which is the public name, perhaps with the scheme's default port; a page
// that rebinds its own name to loopback can forge the routing header but not its own Host.
bool namesRouteHost(QByteArrayView host, QByteArrayView routeHost) {
    const auto [hostName, hostPort] = splitAuthority(host);
    const auto [routeName, routePort] = splitAuthority(routeHost);
    if (hostName.isEmpty() || hostName != routeName)
        return false;
    if (hostPort == routePort)
        return true;
    return routePort.isEmpty() && (hostPort == "443" || hostPort == "80");
}

// Whether a comma-separated header value lists `token`, in any letter case.
bool listsToken(QByteArrayView value, QByteArrayView token) {
    for (qsizetype start = 0; start <= value.size();) {
        qsizetype comma = value.indexOf(',', start);
        if (comma < 0)
            comma = value.size();
        if (value.sliced(start, comma - start).trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
        start = comma + 1;
    }
    return false;
}

Decision reply(int status, const QString& body) {
    Decision decision;
    decision.kind = Decision::Kind::reply;
    decision.status = status;
    decision.body = body;
    return decision;
}

Decision badRequest(const char* why) {
    return reply(400, QString::fromLatin1(badRequestBody).arg(QLatin1String(why)));
}

} // namespace

Decision decide(const QByteArray& buffer, const RouteLookup& lookup, qsizetype searchFrom) {
    const qsizetype headSize = headEnd(buffer, std::max<qsizetype>(0, searchFrom));
    if (headSize == headMalformed)
        return badRequest("line without its CR");
    if (headSize == headIncomplete) {
        if (buffer.size() > maxHeadBuffer)
            return reply(400, QString::fromLatin1(tooLargeBody));
        return {};
    }
    const qsizetype end = headSize - terminator.size();
    QByteArrayView head = QByteArrayView(buffer).first(end);
    if (!head.isValidUtf8())
        return reply(400, QStringLiteral("bad headers"));
    // Empty lines before the request line are skipped, as at the edge.
    while (head.startsWith(lineBreak))
        head = head.sliced(lineBreak.size());

    // The head is walked line by line in place: no line is copied unless it is forwarded.
    const qsizetype requestLineEnd = head.indexOf(lineBreak);
    const QByteArrayView requestLine = requestLineEnd < 0 ? head : head.first(requestLineEnd);
    if (!isRequestLine(requestLine))
        return badRequest("malformed request line");
    const bool http11 = requestLine.endsWith(" HTTP/1.1");
    QByteArray chunk;
    chunk.reserve(buffer.size() + 64);
    chunk.append(requestLine);
    std::optional<QByteArrayView> routeHost;
    std::optional<QByteArrayView> clientAddress;
    std::optional<QByteArrayView> hostValue;
    int hostLines = 0;
    std::optional<QByteArrayView> userAgent;
    bool probe = false;
    bool upgrade = false;
    bool closeAsked = false;
    FramingFields framing;
    const auto forward = [&](QByteArrayView line) {
        chunk.append(lineBreak);
        chunk.append(line);
    };
    for (qsizetype start = requestLineEnd < 0 ? head.size() : requestLineEnd + lineBreak.size();
         start < head.size();) {
        qsizetype next = head.indexOf(lineBreak, start);
        if (next < 0)
            next = head.size();
        const QByteArrayView line = head.sliced(start, next - start);
        start = next + lineBreak.size();
        if (!isFieldLine(line))
            return badRequest("malformed header line");
        if (startsWithName(line, "x-skerrow-probe:")) {
            probe = true;
        } else if (startsWithName(line, Contract::routeHostField, true)) {
            routeHost = valueOf(line);
        } else if (startsWithName(line, Contract::visitorAddressField, true)) {
            clientAddress = valueOf(line);
            forward(line);
        } else if (startsWithName(line, "user-agent:")) {
            userAgent = valueOf(line);
            forward(line);
        } else if (startsWithName(line, "host:")) {
            hostValue = valueOf(line);
            ++hostLines;
        } else if (startsWithName(line, "connection:")) {
            closeAsked = closeAsked || listsToken(valueOf(line), "close");
        } else {
            if (startsWithName(line, "upgrade:"))
                upgrade = true;
            else if (startsWithName(line, "content-length:"))
                framing.addLength(valueOf(line));
            else if (startsWithName(line, "transfer-encoding:"))
                framing.addCodings(valueOf(line));
            forward(line);
        }
    }

    // RFC 9112 section 3.2: no Host in HTTP/1.1, or more than one in any request, is a 400.
    if (hostLines > 1 || (hostLines == 0 && http11))
        return badRequest(hostLines > 1 ? "more than one Host" : "no Host");
    const std::optional<BodyFraming> framed = framing.request(http11);
    if (!framed)
        return badRequest("ambiguous or malformed body framing");
    if (!routeHost || routeHost->isEmpty())
        return reply(404, QStringLiteral("unknown host"));
    if (hostLines != 1 || !namesRouteHost(*hostValue, *routeHost))
        return reply(misdirectedStatus, QString::fromLatin1(misdirectedBody));
    // The request line is "METHOD target VERSION".
    QByteArrayView target;
    if (const qsizetype targetStart = requestLine.indexOf(' '); targetStart >= 0) {
        const QByteArrayView rest = requestLine.sliced(targetStart + 1);
        const qsizetype targetEnd = rest.indexOf(' ');
        target = targetEnd < 0 ? rest : rest.first(targetEnd);
    }
    const QString host = QString::fromUtf8(*routeHost).toLower();
    const std::optional<AppTarget> app = lookup(host, target);
    if (!app)
        return reply(404, QStringLiteral("unknown host"));

    forward("Host: localhost");
    forward(upgrade ? QByteArrayView("Connection: Upgrade") : QByteArrayView("Connection: close"));
    chunk.append(terminator);
    chunk.append(QByteArrayView(buffer).sliced(headSize));

    Decision decision;
    decision.kind = Decision::Kind::proxy;
    decision.host = host;
    decision.port = app->port;
    decision.https = app->https;
    decision.firstChunk = std::move(chunk);
    decision.probe = probe;
    decision.headRequest = requestLine.startsWith("HEAD ");
    // An upgrade's bytes run both ways until either side ends.
    if (!upgrade)
        decision.requestBody = BodyEnd::of(*framed);
    decision.keepAlive = !upgrade && !closeAsked && http11;
    if (clientAddress && !clientAddress->isEmpty() && !probe) {
        decision.visitor = QString::fromUtf8(*clientAddress);
        decision.path = QString::fromUtf8(target);
        if (userAgent)
            decision.userAgent = QString::fromUtf8(*userAgent);
    }
    return decision;
}

} // namespace RequestHead
