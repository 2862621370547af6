/*
 * Builds one history entry from a request's capture events. The constructor copies the begin
 * event's fields, and add routes request and response bytes. Each direction first gathers its head
 * through takeHead up to the blank line, then streams the rest into its BodySink. Once a 101
 * answer meets a websocket Upgrade request, both directions go to WebSocketFrames parsers instead,
 * and their messages are added to the entry. finish takes the end event's timings and ending,
 * reads method, target, version and status from the start lines, and stores both bodies.
 */
#include "history/EntryAssembler.h"

#include "history/HttpHead.h"
#include "net/HttpMessage.h"

namespace {

// The text written into the entry's ending; the empty fallback is reached only by a value outside
// the four cases.
QString endingText(CaptureEvent::Ending ending) {
    switch (ending) {
    case CaptureEvent::Ending::complete:
        return QStringLiteral("complete");
    case CaptureEvent::Ending::appRefused:
        return QStringLiteral("app refused");
    case CaptureEvent::Ending::visitorGone:
        return QStringLiteral("visitor gone");
    case CaptureEvent::Ending::noAnswer:
        return QStringLiteral("no answer");
    }
    return {};
}

// Moves bytes into `head` until its blank line; returns what follows it, or nothing while the
// head is still incomplete. A head that outgrows `longest`, or that the reader refuses, is
// given up: all of it is body.
std::optional<QByteArray> takeHead(QByteArray& head, bool& done, QByteArrayView bytes,
                                   qsizetype longest) {
    // headEnd is given the head's size before this append as the place to start looking.
    const qsizetype searchFrom = head.size();
    head.append(bytes);
    const qsizetype end = headEnd(head, searchFrom);
    if (end >= 0) {
        done = true;
        // The head keeps the bytes before `end` and the rest goes to the caller; an `end` at the
        // very last byte still marks the head done, with an empty rest.
        QByteArray rest = head.sliced(end);
        head.truncate(end);
        return rest;
    }
    // For example, 70000 response bytes with no blank line pass the 65535 limit, so all of them
    // become body and the head is left empty.
    if (end == headMalformed || head.size() > longest) {
        done = true;
        QByteArray all;
        all.swap(head);
        return all;
    }
    return std::nullopt;
}

// Whether the response's framing says all of its body arrived: the visitor may close as soon as
// it has the whole answer, before the app closes its side.
bool bodyComplete(const HttpHead& head, const BodySink& body) {
    // finish adds the skipped counts before this runs, so total includes bytes relayed but never
    // copied: a length of 1200 matches 800 kept plus 400 skipped.
    if (const auto length = head.value("content-length"))
        return length->toLongLong() == body.total();
    // Only an in-memory body ending with the last-chunk marker counts; a body already spilled to
    // its file is never judged complete here.
    if (head.value("transfer-encoding").value_or(QByteArray()).toLower().contains("chunked"))
        return body.inMemory() && body.inlineBytes().endsWith("0\r\n\r\n");
    // Without either header the body ends only when the connection closes, so it cannot be shown
    // complete.
    return false;
}

} // namespace

EntryAssembler::EntryAssembler(const CaptureEvent& begin, const QString& bodyDirectory)
    : requestBody_(bodyDirectory), responseBody_(bodyDirectory) {
    entry_.replayOf = begin.replayOf;
    entry_.acceptedMs = begin.acceptedMs;
    entry_.link = begin.link;
    entry_.visitor = begin.visitor;
    entry_.appPort = begin.appPort;
    entry_.headUs = begin.atUs;
    // The begin event may already carry the first request bytes.
    if (!begin.bytes.isEmpty())
        addRequest(begin.bytes, begin.atUs);
}

void EntryAssembler::add(const CaptureEvent& event) {
    switch (event.kind) {
    case CaptureEvent::Kind::requestBytes:
        addRequest(event.bytes, event.atUs);
        return;
    case CaptureEvent::Kind::responseBytes:
        // Set on the first response bytes only and left alone by later ones; a negative value
        // means none came yet.
        if (entry_.firstByteUs < 0)
            entry_.firstByteUs = event.atUs;
        addResponse(event.bytes, event.atUs);
        return;
    case CaptureEvent::Kind::begin:
    case CaptureEvent::Kind::end:
        return;
    }
}

void EntryAssembler::addRequest(const QByteArray& bytes, qint64 atUs) {
    // After an upgrade every request byte is frame data, never head or body.
    if (fromVisitor_) {
        entry_.messages.append(fromVisitor_->feed(bytes, atUs));
        return;
    }
    if (requestHeadDone_) {
        requestBody_.append(bytes);
        return;
    }
    // Bytes after the blank line in the same chunk are the start of the body.
    if (const auto rest = takeHead(requestHead_, requestHeadDone_, bytes, longestRequestHead))
        requestBody_.append(*rest);
}

void EntryAssembler::addResponse(const QByteArray& bytes, qint64 atUs) {
    if (fromApp_) {
        entry_.messages.append(fromApp_->feed(bytes, atUs));
        return;
    }
    if (responseHeadDone_) {
        responseBody_.append(bytes);
        return;
    }
    const auto rest = takeHead(responseHead_, responseHeadDone_, bytes, longestResponseHead);
    if (!rest)
        return;
    // The upgrade is judged only once the response head is whole, using the request head gathered
    // by then.
    upgradeIfSwitched();
    // Bytes following a 101 head in the same chunk are already frames.
    if (fromApp_)
        entry_.messages.append(fromApp_->feed(*rest, atUs));
    else
        responseBody_.append(*rest);
}

// The app switched to WebSocket: from now on both directions carry frames.
void EntryAssembler::upgradeIfSwitched() {
    // A 101 status alone is not enough: the request's Upgrade header must name websocket, in any
    // case.
    if (HttpHeads::status(HttpHeads::startLine(responseHead_)) != 101)
        return;
    const HttpHead request = HttpHeads::parse(requestHead_);
    const bool websocket =
        request.value("upgrade").value_or(QByteArray()).compare("websocket", Qt::CaseInsensitive) ==
        0;
    if (!websocket)
        return;
    entry_.upgraded = true;
    // One parser per direction, built with true for the visitor side and false for the app side.
    fromVisitor_.emplace(true);
    fromApp_.emplace(false);
}

RecordedRequest EntryAssembler::finish(const CaptureEvent& end) {
    // The skipped counts go in before the bodies are judged or stored, so every size counts the
    // whole body relayed.
    requestBody_.skip(end.skippedToApp);
    responseBody_.skip(end.skippedToVisitor);
    entry_.connectedUs = end.connectedUs;
    entry_.doneUs = end.atUs;
    entry_.ending = endingText(end.ending);
    entry_.incomplete = end.incomplete;

    // Only the start lines are needed here; the whole response head only to judge its framing.
    const QByteArrayView requestLine = HttpHeads::startLine(requestHead_);
    entry_.requestHead = requestHead_;
    entry_.method = QString::fromLatin1(HttpHeads::startLinePart(requestLine, 0));
    entry_.target = QString::fromUtf8(HttpHeads::startLinePart(requestLine, 1));
    entry_.version = QString::fromLatin1(HttpHeads::startLinePart(requestLine, 2));
    entry_.responseHead = responseHead_;
    entry_.status = HttpHeads::status(HttpHeads::startLine(responseHead_));
    // visitorGone becomes complete only when the response head was read, no upgrade happened, and
    // its framing shows the whole body arrived.
    if (end.ending == CaptureEvent::Ending::visitorGone && responseHeadDone_ && !fromApp_ &&
        bodyComplete(HttpHeads::parse(responseHead_), responseBody_))
        entry_.ending = endingText(CaptureEvent::Ending::complete);

    // finish runs before inMemory is asked, and the inline bytes are copied only for a body that
    // stayed in memory.
    const auto store = [](BodySink& sink, StoredBody& body) {
        body.file = sink.finish();
        body.size = sink.total();
        body.kept = sink.kept();
        if (sink.inMemory())
            body.bytes = sink.inlineBytes();
    };
    store(requestBody_, entry_.requestBody);
    store(responseBody_, entry_.responseBody);
    return entry_;
}
