#include "router/ClientSession.h"

#include "router/AppTls.h"
#include "router/Reply.h"
#include "router/RequestHead.h"
#include "router/ResponseHead.h"
#include "router/RouterCore.h"

#include <cerrno>
#include <sys/epoll.h>
#include <sys/socket.h>

ClientSession::ClientSession(Descriptor client, RouterCore& core, Poller& poller)
    : core_(core), poller_(poller), capture_(core.startCapture()) {
    client_.socket = std::move(client);
    resetFlows();
}

void ClientSession::resetFlows() {
    upstream_ = Flow{};
    upstream_.source = &client_;
    upstream_.destination = &app_;
    downstream_ = Flow{};
    downstream_.source = &app_;
    downstream_.destination = &client_;
    downstream_.rewritesHead = true;
}

void ClientSession::start() {
    if (!poller_.watch(client_.socket.get(), this)) {
        cancel();
        return;
    }
    advance();
}

void ClientSession::onEvents(int fd, quint32 events) {
    End& end = fd == client_.socket.get() ? client_ : app_;
    // TLS may wait for either direction whatever it was asked to do: any news may let it on.
    if (end.tls) {
        end.readable = true;
        end.writable = true;
    }
    if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))
        end.readable = true;
    if (events & (EPOLLRDHUP | EPOLLHUP))
        end.peerClosed = true;
    if (events & (EPOLLOUT | EPOLLHUP | EPOLLERR))
        end.writable = true;
    advance();
}

void ClientSession::advance() {
    switch (phase_) {
    case Phase::readingHead:
        readHead();
        return;
    case Phase::replying:
        sendAnswer();
        return;
    case Phase::lingering:
        discardRest();
        return;
    case Phase::sendingHead:
        sendHead();
        return;
    case Phase::relaying:
        relay(downstream_);
        relay(upstream_);
        return;
    case Phase::done:
        return;
    }
}

ClientSession::ReadResult ClientSession::readSome(End& end, char* into) {
    if (end.tls)
        return readTls(end, into);
    if (end.drained)
        return {Read::ended};
    for (;;) {
        const ssize_t n = ::recv(end.socket.get(), into, static_cast<size_t>(bytesPerRead), 0);
        if (n > 0) {
            // A short read emptied the socket: the next edge tells when more arrives. Once the
            // peer has closed nothing more can arrive, so the end is known without asking.
            if (n < bytesPerRead) {
                if (end.peerClosed)
                    end.drained = true;
                else
                    end.readable = false;
            }
            return {Read::data, n};
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            end.readable = false;
            return {Read::wouldBlock};
        }
        if (n == 0)
            end.peerClosed = true;
        return {Read::ended};
    }
}

// A short TLS read says nothing of what is left (a record is at most 16 KiB, and more may sit
// in the session already), so the end counts as readable until TLS says it wants more.
ClientSession::ReadResult ClientSession::readTls(End& end, char* into) {
    const AppTls::Result read = AppTls::read(end.tls.get(), into, bytesPerRead);
    switch (read.step) {
    case AppTls::Step::done:
        return {Read::data, read.size};
    case AppTls::Step::wantRead:
        end.readable = false;
        return {Read::wouldBlock};
    case AppTls::Step::wantWrite:
        end.readable = false;
        return waitUntilWritable(end) == Send::failed ? ReadResult{Read::ended}
                                                      : ReadResult{Read::wouldBlock};
    case AppTls::Step::closed:
        end.peerClosed = true;
        return {Read::ended};
    case AppTls::Step::failed:
        break;
    }
    return {Read::ended};
}

ClientSession::Send ClientSession::sendTls(End& end, const char* bytes, qsizetype size,
                                           qsizetype& sent) {
    while (sent < size) {
        if (!end.writable)
            return Send::wouldBlock;
        const AppTls::Result written = AppTls::write(end.tls.get(), bytes + sent, size - sent);
        switch (written.step) {
        case AppTls::Step::done:
            sent += written.size;
            continue;
        case AppTls::Step::wantWrite:
            return waitUntilWritable(end);
        case AppTls::Step::wantRead:
            // Reads are always watched: the next one lets the write on.
            end.writable = false;
            return Send::wouldBlock;
        case AppTls::Step::closed:
        case AppTls::Step::failed:
            return Send::failed;
        }
    }
    return Send::done;
}

ClientSession::Send ClientSession::sendFrom(End& end, const char* bytes, qsizetype size,
                                            qsizetype& sent) {
    if (end.tls)
        return sendTls(end, bytes, size, sent);
    while (sent < size) {
        if (!end.writable)
            return Send::wouldBlock;
        const ssize_t n =
            ::send(end.socket.get(), bytes + sent, static_cast<size_t>(size - sent), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN)
                return waitUntilWritable(end);
            return Send::failed;
        }
        sent += n;
        if (sent < size)
            return waitUntilWritable(end);
    }
    return Send::done;
}

ClientSession::Send ClientSession::waitUntilWritable(End& end) {
    end.writable = false;
    return poller_.watchWritable(end.socket.get()) ? Send::wouldBlock : Send::failed;
}

void ClientSession::readHead() {
    while (phase_ == Phase::readingHead && client_.readable) {
        const qsizetype before = buffer_.size();
        char* const scratch = core_.readBuffer();
        const ReadResult read = readSome(client_, scratch);
        if (read.kind == Read::wouldBlock)
            return;
        // The client finished sending, or failed, before its head was complete.
        if (read.kind == Read::ended) {
            cancel();
            return;
        }
        if (!core_.holdHeadBytes(*this, read.size)) {
            core_.headDone(*this);
            answer(400, QString::fromLatin1(RequestHead::tooLargeBody));
            return;
        }
        buffer_.append(scratch, read.size);
        // Only the new bytes and the three before them can complete the terminator.
        if (!decideHead(rescanHead_ ? 0 : std::max<qsizetype>(0, before - 3)))
            return;
    }
}

bool ClientSession::decideHead(qsizetype searchFrom) {
    RequestHead::Decision decision = RequestHead::decide(
        buffer_,
        [this](const QString& host, QByteArrayView target) { return core_.app(host, target); },
        searchFrom);
    if (decision.kind == RequestHead::Decision::Kind::proxy) {
        core_.admit(decision);
        // The gate waits for a form's body: the head is read again with it.
        rescanHead_ = decision.kind == RequestHead::Decision::Kind::readMore;
    }
    if (decision.kind != RequestHead::Decision::Kind::readMore) {
        core_.headDone(*this);
    }
    switch (decision.kind) {
    case RequestHead::Decision::Kind::readMore:
        return true;
    case RequestHead::Decision::Kind::reply:
        if (decision.replyBytes.isEmpty())
            answer(decision.status, decision.body);
        else
            answerWith(std::move(decision.replyBytes));
        return false;
    case RequestHead::Decision::Kind::proxy:
        break;
    }
    if (decision.visitor)
        core_.recordVisitor(decision.host, {*decision.visitor, decision.path, decision.userAgent});
    // The bytes after the head are this request's body, then perhaps the client's next request.
    QByteArray& chunk = decision.firstChunk;
    const qsizetype bodyStart = chunk.indexOf("\r\n\r\n") + 4;
    upstream_.body = decision.requestBody;
    const qsizetype bodyBytes = upstream_.body.take(QByteArrayView(chunk).sliced(bodyStart));
    following_ = chunk.sliced(bodyStart + bodyBytes);
    chunk.truncate(bodyStart + bodyBytes);
    request_ = {.head = decision.headRequest, .keepAlive = decision.keepAlive};
    if (capture_)
        capture_->headRead(decision.host, decision.visitor.value_or(QString()), decision.port,
                           decision.probe, chunk);
    startProxy({decision.port, decision.https}, std::move(chunk));
    return false;
}

void ClientSession::startProxy(AppTarget app, QByteArray firstChunk) {
    buffer_ = std::move(firstChunk);
    sent_ = 0;
    if (app.port < 1 || app.port > 65535) {
        answer(502, QStringLiteral("origin unavailable"));
        return;
    }
    appPort_ = static_cast<quint16>(app.port);
    appHttps_ = app.https;
    nextAddress_ = 0;
    connectApp();
}

// Tries the app host's addresses in order; a refusal of the last one means no app listens.
// The head is sent as soon as the connect is under way: on loopback the handshake is usually
// complete by then, and otherwise the send waits for it like any blocked write.
void ClientSession::connectApp() {
    const std::vector<AppAddress>& addresses = core_.appAddresses();
    while (nextAddress_ < addresses.size()) {
        const AppAddress address = addresses[nextAddress_++].withPort(appPort_);
        Descriptor socket(
            ::socket(address.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!socket.isOpen())
            continue;
        const int result = ::connect(
            socket.get(), reinterpret_cast<const sockaddr*>(&address.address), address.size);
        if (result != 0 && errno != EINPROGRESS)
            continue;
        app_ = End{};
        app_.socket = std::move(socket);
        // The app has nothing to say before it has the request.
        app_.readable = false;
        if (!poller_.watch(app_.socket.get(), this)) {
            app_.socket.reset();
            continue;
        }
        if (appHttps_)
            app_.tls = core_.appTls().session(app_.socket.get(), appPort_);
        phase_ = Phase::sendingHead;
        sendHead();
        return;
    }
    answer(502, QStringLiteral("origin unavailable"));
}

bool ClientSession::shakeHands() {
    Send step = Send::failed;
    switch (AppTls::handshake(app_.tls.get())) {
    case AppTls::Step::done:
        app_.handshaken = true;
        return true;
    case AppTls::Step::wantRead:
        app_.readable = false;
        return false;
    case AppTls::Step::wantWrite:
        step = waitUntilWritable(app_);
        break;
    case AppTls::Step::closed:
    case AppTls::Step::failed:
        break;
    }
    if (step == Send::failed) {
        // Like a connect that failed: the next address gets the request.
        poller_.unwatch(app_.socket.get());
        app_ = End{};
        connectApp();
    }
    return false;
}

void ClientSession::sendHead() {
    if (app_.tls && !app_.handshaken && !shakeHands())
        return;
    switch (sendFrom(app_, buffer_, sent_)) {
    case Send::wouldBlock:
        return;
    case Send::failed:
        // Nothing reached this address: its connect failed, so the next one gets the request.
        if (sent_ == 0) {
            poller_.unwatch(app_.socket.get());
            app_ = End{};
            connectApp();
            return;
        }
        answer(502, QStringLiteral("origin unavailable"));
        return;
    case Send::done:
        break;
    }
    buffer_ = QByteArray();
    if (capture_)
        capture_->appConnected();
    phase_ = Phase::relaying;
    relay(downstream_);
    relay(upstream_);
}

// Moves one direction on as far as the sockets allow: finish sending the chunk in flight, then
// read the next, up to the end of the message. The response head is held back until it is
// complete and rewritten.
void ClientSession::relay(Flow& flow) {
    while (phase_ == Phase::relaying) {
        if (flow.inFlight) {
            const Send send = sendFrom(*flow.destination, flow.chunk, flow.sent);
            if (send == Send::wouldBlock)
                return;
            if (send == Send::failed) {
                cancel();
                return;
            }
            flow.inFlight = false;
            flow.chunk = QByteArray();
            if (!afterSend(flow))
                return;
        }
        if (flow.body.isDone()) {
            // A visitor gone while its answer is awaited needs it no more.
            if (&flow == &upstream_ && client_.peerClosed && following_.isEmpty())
                cancel();
            return;
        }
        if (!flow.source->readable)
            return;
        char* const scratch = core_.readBuffer();
        const ReadResult read = readSome(*flow.source, scratch);
        if (read.kind == Read::wouldBlock)
            return;
        QByteArray rewritten;
        const char* out = scratch;
        qsizetype size = read.size;
        if (flow.rewritesHead) {
            if (capture_)
                capture_->relayed(RequestCapture::Direction::toVisitor, scratch, read.size);
            const bool finished = read.kind == Read::ended;
            flow.head.append(scratch, read.size);
            std::optional<ResponseHead::Rewritten> head =
                ResponseHead::rewrite(flow.head, finished, request_);
            if (!head)
                continue;
            flow.head = QByteArray();
            flow.rewritesHead = false;
            flow.body = head->body;
            answerKeepsAlive_ = head->keepAlive;
            rewritten = std::move(head->bytes);
            rewritten.truncate(head->headSize +
                               flow.body.take(QByteArrayView(rewritten).sliced(head->headSize)));
            // The app closed before the end of its answer.
            flow.endAfterSend = finished && !flow.body.isDone();
            out = rewritten.constData();
            size = rewritten.size();
            // The app closed without sending anything.
            if (size == 0) {
                cancel();
                return;
            }
        } else if (read.kind == Read::ended) {
            // The source finished, or failed, before the end of its message.
            cancel();
            return;
        } else {
            size = takeBody(flow, scratch, read.size);
        }
        qsizetype sent = 0;
        const Send send = sendFrom(*flow.destination, out, size, sent);
        if (send == Send::failed) {
            cancel();
            return;
        }
        if (send == Send::wouldBlock) {
            // The shared read buffer is needed by the next read anywhere: keep the rest here.
            flow.chunk = QByteArray(out + sent, size - sent);
            flow.sent = 0;
            flow.inFlight = true;
            return;
        }
        if (!afterSend(flow))
            return;
    }
}

qsizetype ClientSession::takeBody(Flow& flow, const char* bytes, qsizetype size) {
    const qsizetype taken = flow.body.take(QByteArrayView(bytes, size));
    if (capture_)
        capture_->relayed(&flow == &upstream_ ? RequestCapture::Direction::toApp
                                              : RequestCapture::Direction::toVisitor,
                          bytes, taken);
    // Only the client sends more than one message; what the app sends past its answer is noise.
    if (&flow == &upstream_)
        following_.append(bytes + taken, size - taken);
    return taken;
}

bool ClientSession::afterSend(Flow& flow) {
    if (flow.endAfterSend) {
        cancel();
        return false;
    }
    if (&flow != &downstream_ || !downstream_.body.isDone())
        return true;
    // The answer is out. The connection serves another request only if the request was whole
    // too; an app that answered early leaves the rest of the request unread.
    if (answerKeepsAlive_ && upstream_.body.isDone())
        nextRequest();
    else
        cancel();
    return false;
}

void ClientSession::nextRequest() {
    if (capture_)
        capture_->ended(true, false);
    capture_ = core_.startCapture();
    closeApp();
    resetFlows();
    phase_ = Phase::readingHead;
    rescanHead_ = false;
    request_ = {};
    answerKeepsAlive_ = false;
    buffer_ = std::exchange(following_, {});
    sent_ = 0;
    core_.awaitHead(*this);
    // Edge-triggered: what arrived while the answer was relayed is known only by reading.
    client_.readable = true;
    if (!buffer_.isEmpty()) {
        if (!core_.holdHeadBytes(*this, buffer_.size())) {
            core_.headDone(*this);
            answer(400, QString::fromLatin1(RequestHead::tooLargeBody));
            return;
        }
        if (!decideHead(0))
            return;
    }
    readHead();
}

void ClientSession::closeApp() {
    if (!app_.socket.isOpen())
        return;
    poller_.unwatch(app_.socket.get());
    // Once the app has closed too, a reset spares both sides the closing handshake and the app
    // a TIME-WAIT entry for every request. Before, it would be an error the app could see.
    if (app_.peerClosed) {
        const linger resetOnClose{1, 0};
        setsockopt(app_.socket.get(), SOL_SOCKET, SO_LINGER, &resetOnClose, sizeof resetOnClose);
    }
    app_ = End{};
}

void ClientSession::answer(int status, const QString& body) {
    if (capture_)
        capture_->answered(status);
    answerWith(Reply::bytes(status, body));
}

void ClientSession::answerWith(QByteArray bytes) {
    closeApp();
    phase_ = Phase::replying;
    buffer_ = std::move(bytes);
    sent_ = 0;
    sendAnswer();
}

// Closes the connection once the answer has gone out, or could not. Closing a socket with bytes
// still unread sends a reset, and a reset can cost the client the answer it has not read yet
// (a refused oversized head is still arriving when its 400 goes out). So the router only ends
// its own side and drops what the client sends until the client closes too, for at most the
// time a head may take, and first to go at the connection bound.
void ClientSession::sendAnswer() {
    const Send sent = sendFrom(client_, buffer_, sent_);
    if (sent == Send::wouldBlock)
        return;
    if (sent == Send::failed || ::shutdown(client_.socket.get(), SHUT_WR) != 0) {
        cancel();
        return;
    }
    phase_ = Phase::lingering;
    buffer_.clear();
    core_.awaitHead(*this);
    discardRest();
}

void ClientSession::discardRest() {
    while (client_.readable) {
        const Read read = readSome(client_, core_.readBuffer()).kind;
        if (read == Read::wouldBlock)
            return;
        if (read == Read::ended) {
            cancel();
            return;
        }
    }
}

void ClientSession::cancel() {
    if (phase_ == Phase::done)
        return;
    phase_ = Phase::done;
    if (capture_)
        capture_->ended(app_.peerClosed, client_.peerClosed);
    client_.socket.reset();
    closeApp();
    core_.connectionEnded(*this);
    poller_.retire(this);
}
