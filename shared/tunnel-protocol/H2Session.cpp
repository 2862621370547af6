/*
 * Runs one HTTP/2 connection over a SocketChannel through nghttp2. Channel bytes go into
 * nghttp2_session_mem_recv, whose callbacks gather each stream's header fields, create H2Stream
 * objects for requests, and pass data, ends and closes to them as signals. Outgoing frames come
 * from nghttp2_session_mem_send in flush and are batched into one channel write within a backlog
 * budget; submissions only queue a flush. Stream bodies are pulled from each H2Stream's queue by
 * readQueued, and received data gives window back only when the owner consumes it. Any failure
 * runs fail, which closes every stream and emits lost.
 */
#include "tunnel-protocol/H2Session.h"

#include <QMetaObject>
#include <algorithm>
#include <cstring>
#include <nghttp2/nghttp2.h>
#include <vector>

namespace {

// Channel reads are handed to nghttp2 in pieces of this size.
constexpr qint64 readChunk = qint64{64} * 1024;

// Every callback gets the session back through the user-data pointer, which the constructor
// registers as `this`.
H2Session* self(void* userData) {
    return static_cast<H2Session*>(userData);
}

// The array borrows the bytes of `headers`, so the list must live until the submit call that takes
// the array has returned.
std::vector<nghttp2_nv> toNv(const QList<HttpHeader>& headers) {
    std::vector<nghttp2_nv> nv;
    nv.reserve(static_cast<size_t>(headers.size()));
    for (const HttpHeader& h : headers) {
        // nghttp2 only reads through these pointers; the flags say it copies before returning.
        nv.push_back({reinterpret_cast<uint8_t*>(const_cast<char*>(h.name.constData())),
                      reinterpret_cast<uint8_t*>(const_cast<char*>(h.value.constData())),
                      static_cast<size_t>(h.name.size()), static_cast<size_t>(h.value.size()),
                      NGHTTP2_NV_FLAG_NONE});
    }
    return nv;
}

} // namespace

// The static functions nghttp2 calls during receive and send. As a nested type they reach
// H2Session's private state directly, finding the session through the user-data pointer.
struct H2Session::Callbacks {
    static ssize_t readBody(nghttp2_session*, int32_t, uint8_t* buffer, size_t length,
                            uint32_t* flags, nghttp2_data_source* source, void*) {
        // Called while nghttp2_session_mem_send builds DATA frames; request or respond stored the
        // stream as the data source.
        return readQueued(static_cast<H2Stream*>(source->ptr), buffer, length, flags);
    }

    // Frames as large as the peer and the windows allow, not nghttp2's 16 KiB default.
    static ssize_t readLength(nghttp2_session*, uint8_t, int32_t, int32_t sessionRoom,
                              int32_t streamRoom, uint32_t peerMaxFrame, void*) {
        // E.g. session room 1 MiB, stream room 40000 and a peer maximum of 16384 give a frame of
        // 16384 bytes.
        return std::min({ssize_t{sessionRoom}, ssize_t{streamRoom}, ssize_t{peerMaxFrame}});
    }

    // Each HEADERS block, trailers included, starts its stream's field list and byte count afresh.
    static int beginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* user) {
        if (frame->hd.type == NGHTTP2_HEADERS) {
            self(user)->incoming_[frame->hd.stream_id].clear();
            self(user)->incomingBytes_[frame->hd.stream_id] = 0;
        }
        return 0;
    }

    // Only fields of HEADERS frames are collected. The running count is name plus value bytes:
    // with maxHeaderListBytes at 8192, a field that lifts the total to 8200 fails the stream.
    static int header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                      size_t nameLength, const uint8_t* value, size_t valueLength, uint8_t,
                      void* user) {
        if (frame->hd.type != NGHTTP2_HEADERS)
            return 0;
        H2Session* s = self(user);
        qsizetype& bytes = s->incomingBytes_[frame->hd.stream_id];
        bytes += static_cast<qsizetype>(nameLength + valueLength);
        // The stream is reset; its fields so far are dropped with it.
        if (bytes > static_cast<qsizetype>(s->limits_.maxHeaderListBytes)) {
            s->incoming_.remove(frame->hd.stream_id);
            return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
        }
        s->incoming_[frame->hd.stream_id].append(
            {QByteArray(reinterpret_cast<const char*>(name), static_cast<qsizetype>(nameLength)),
             QByteArray(reinterpret_cast<const char*>(value),
                        static_cast<qsizetype>(valueLength))});
        return 0;
    }

    // Runs after each complete frame. A request block creates the stream and hands it out with its
    // fields. A response block reaches its stream only when final: the first field is :status,
    // since pseudo-fields come first, and a 1xx status is skipped. Blocks of other kinds, such as
    // trailers, are taken off the map and dropped.
    static int frameReceived(nghttp2_session*, const nghttp2_frame* frame, void* user) {
        H2Session* s = self(user);
        const qint32 id = frame->hd.stream_id;
        const bool endStream = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
        if (frame->hd.type == NGHTTP2_HEADERS) {
            const QList<HttpHeader> headers = s->incoming_.take(id);
            s->incomingBytes_.remove(id);
            if (frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
                Q_EMIT s->requestReceived(s->addStream(id), headers, endStream);
            } else if (H2Stream* stream = s->streams_.value(id);
                       stream && frame->headers.cat == NGHTTP2_HCAT_RESPONSE &&
                       !headers.isEmpty() && !headers.first().value.startsWith('1')) {
                Q_EMIT stream->headersReceived(headers);
            }
        }
        if (frame->hd.type == NGHTTP2_GOAWAY)
            Q_EMIT s->goAwayReceived();
        // END_STREAM can come on the last DATA frame or on a header block (a bodiless message, or
        // trailers); for headers, the stream hears of its end after the headers themselves.
        if (endStream && (frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA)) {
            if (H2Stream* stream = s->streams_.value(id))
                Q_EMIT stream->remoteEnded();
        }
        return 0;
    }

    // Chunks arrive as nghttp2 parses them, possibly several per frame.
    static int dataChunk(nghttp2_session*, uint8_t, int32_t id, const uint8_t* data, size_t length,
                         void* user) {
        self(user)->receiveData(id, QByteArrayView(reinterpret_cast<const char*>(data),
                                                   static_cast<qsizetype>(length)));
        return 0;
    }

    // Only a close with NO_ERROR counts as clean; a reset, whatever its code, reports clean false.
    static int streamClosed(nghttp2_session*, int32_t id, uint32_t errorCode, void* user) {
        self(user)->closeStream(id, errorCode == NGHTTP2_NO_ERROR);
        return 0;
    }
};

// Builds the nghttp2 session around this object, queues the local SETTINGS, widens the connection
// window, then subscribes to the channel. `received` holds bytes already taken off the channel,
// such as those after the greeting line, and they are fed before anything read later.
H2Session::H2Session(SocketChannel* channel, Role role, QByteArray received, QObject* parent,
                     const H2Limits& limits)
    : QObject(parent), channel_(channel), limits_(limits), received_(std::move(received)),
      readBuffer_(readChunk, Qt::Uninitialized) {
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &Callbacks::beginHeaders);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, &Callbacks::header);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &Callbacks::frameReceived);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &Callbacks::dataChunk);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &Callbacks::streamClosed);
    nghttp2_session_callbacks_set_data_source_read_length_callback(callbacks,
                                                                   &Callbacks::readLength);
    nghttp2_option* option = nullptr;
    nghttp2_option_new(&option);
    // Received data is acknowledged only once it has been passed on: that is the back-pressure.
    nghttp2_option_set_no_auto_window_update(option, 1);
    // Caps how fast the peer may reset streams: a burst of resetBurst, refilled at
    // resetsPerSecond, past which nghttp2 ends the session.
    nghttp2_option_set_stream_reset_rate_limit(option, limits_.resetBurst, limits_.resetsPerSecond);
    // Both roles announce the stream window, frame size and header list limit; the server adds a
    // stream cap and extended CONNECT (RFC 8441), and the client turns push off.
    std::vector<nghttp2_settings_entry> settings{
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<uint32_t>(limits_.streamWindow)},
        {NGHTTP2_SETTINGS_MAX_FRAME_SIZE, maxFrameSize},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, limits_.maxHeaderListBytes}};
    if (role == Role::server) {
        nghttp2_session_server_new2(&session_, callbacks, this, option);
        settings.push_back({NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, limits_.maxConcurrentStreams});
        settings.push_back({NGHTTP2_SETTINGS_ENABLE_CONNECT_PROTOCOL, 1});
    } else {
        nghttp2_session_client_new2(&session_, callbacks, this, option);
        settings.push_back({NGHTTP2_SETTINGS_ENABLE_PUSH, 0});
    }
    nghttp2_option_del(option);
    nghttp2_session_callbacks_del(callbacks);
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings.data(), settings.size());
    // INITIAL_WINDOW_SIZE covers streams only; the connection window starts at 65535 whatever is
    // announced, so it is raised here to connectionWindow.
    nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, limits_.connectionWindow);

    connect(channel_, &SocketChannel::readable, this, &H2Session::onReadable);
    connect(channel_, &SocketChannel::drained, this, &H2Session::flush);
    connect(channel_, &SocketChannel::ended, this, &H2Session::fail);
    // Reading starts on the next turn, after the owner has connected to the session's signals. It
    // does not wait for a report, so `received` and bytes the TLS layer already holds are
    // processed. The queued flush sends the SETTINGS.
    QMetaObject::invokeMethod(this, &H2Session::onReadable, Qt::QueuedConnection);
    scheduleFlush();
}

// Disconnects from the channel so no late signal reaches a destroyed session; the streams are
// children and go with it.
H2Session::~H2Session() {
    if (channel_)
        channel_->disconnect(this);
    nghttp2_session_del(session_);
}

// Client side: returns the new stream, or null once the session has failed or nghttp2 refuses the
// request. The stream starts with id 0 because nghttp2 assigns the id only in submit. The stream
// serves as the stream's user data and as the body's data source; without a body, END_STREAM goes
// on the headers.
H2Stream* H2Session::request(const QList<HttpHeader>& headers, bool hasBody) {
    if (!alive_)
        return nullptr;
    const std::vector<nghttp2_nv> nv = toNv(headers);
    auto* stream = new H2Stream(this, 0);
    nghttp2_data_provider provider{};
    provider.source.ptr = stream;
    provider.read_callback = &Callbacks::readBody;
    const int32_t id = nghttp2_submit_request(session_, nullptr, nv.data(), nv.size(),
                                              hasBody ? &provider : nullptr, stream);
    if (id < 0) {
        delete stream;
        return nullptr;
    }
    stream->id_ = id;
    stream->setParent(this);
    streams_.insert(id, stream);
    scheduleFlush();
    return stream;
}

// Server side. The stream object outlives its close until deleteLater runs, hence the closed_
// check. With a body, readQueued pulls the frames from the stream's queue as flush sends.
void H2Session::respond(H2Stream* stream, const QList<HttpHeader>& headers, bool hasBody) {
    if (!alive_ || stream->closed_)
        return;
    const std::vector<nghttp2_nv> nv = toNv(headers);
    nghttp2_data_provider provider{};
    provider.source.ptr = stream;
    provider.read_callback = &Callbacks::readBody;
    nghttp2_submit_response(session_, stream->id_, nv.data(), nv.size(),
                            hasBody ? &provider : nullptr);
    scheduleFlush();
}

// Queues a PING for the next flush; nothing here reports the peer's acknowledgement.
void H2Session::ping() {
    if (!alive_)
        return;
    nghttp2_submit_ping(session_, NGHTTP2_FLAG_NONE, nullptr);
    scheduleFlush();
}

// Ends the session at once: nghttp2 queues GOAWAY with NO_ERROR, and once it is sent it wants
// neither reads nor writes, which makes flush finish the channel.
void H2Session::goAway() {
    if (!alive_)
        return;
    nghttp2_session_terminate_session(session_, NGHTTP2_NO_ERROR);
    scheduleFlush();
}

// Graceful end: GOAWAY names the last stream already processed, so streams up to it can complete
// and newer ones are refused. flush finishes the channel once nghttp2 wants neither reads nor
// writes.
void H2Session::drain() {
    if (!alive_)
        return;
    nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE,
                          nghttp2_session_get_last_proc_stream_id(session_), NGHTTP2_NO_ERROR,
                          nullptr, 0);
    scheduleFlush();
}

// Fills one DATA frame from the stream's queue, which is read from outOffset_ onwards. An empty
// queue means EOF when the stream is finished; otherwise the stream is deferred until
// streamWritten resumes it. The queue is cleared once fully sent, and compacted once the sent
// prefix reaches highWater. A stream that had been above highWater and falls below it joins
// drainedStreams_, and flush reports drained on it.
ssize_t H2Session::readQueued(H2Stream* stream, uint8_t* buffer, size_t length, uint32_t* flags) {
    const qsizetype available = stream->queuedBytes();
    if (available == 0) {
        if (stream->finished_) {
            *flags |= NGHTTP2_DATA_FLAG_EOF;
            return 0;
        }
        stream->deferred_ = true;
        return NGHTTP2_ERR_DEFERRED;
    }
    const qsizetype n = std::min(available, static_cast<qsizetype>(length));
    std::memcpy(buffer, stream->out_.constData() + stream->outOffset_, static_cast<size_t>(n));
    stream->outOffset_ += n;
    if (stream->outOffset_ == stream->out_.size()) {
        stream->out_.clear();
        stream->outOffset_ = 0;
        if (stream->finished_)
            *flags |= NGHTTP2_DATA_FLAG_EOF;
    } else if (stream->outOffset_ >= H2Stream::highWater) {
        stream->out_.remove(0, stream->outOffset_);
        stream->outOffset_ = 0;
    }
    if (stream->wasAboveHighWater_ && stream->queuedBytes() < H2Stream::highWater) {
        stream->wasAboveHighWater_ = false;
        stream->session_->drainedStreams_.insert(stream->id_);
    }
    return static_cast<ssize_t>(n);
}

// Called when the stream's queue grows or is finished: a deferred source is resumed so that
// nghttp2 calls readQueued again at the next flush.
void H2Session::streamWritten(H2Stream* stream) {
    if (!alive_)
        return;
    if (stream->deferred_) {
        stream->deferred_ = false;
        nghttp2_session_resume_data(session_, stream->id_);
    }
    scheduleFlush();
}

// Sends RST_STREAM with CANCEL; once it goes out, streamClosed reports the stream with clean
// false.
void H2Session::resetStream(H2Stream* stream) {
    if (!alive_ || stream->closed_)
        return;
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream->id_, NGHTTP2_CANCEL);
    scheduleFlush();
}

// Acknowledges bytes the owner has passed on, which gives the peer that much window back through
// WINDOW_UPDATE. The count is capped at what is outstanding: consuming 5000 of 3000 acknowledges
// 3000, and later calls do nothing until more data arrives.
void H2Session::consumeStream(H2Stream* stream, qsizetype bytes) {
    bytes = std::min(bytes, stream->unconsumed_);
    if (!alive_ || stream->closed_ || bytes <= 0)
        return;
    stream->unconsumed_ -= bytes;
    nghttp2_session_consume(session_, stream->id_, static_cast<size_t>(bytes));
    scheduleFlush();
}

// Reads until the channel has nothing left, then flushes, so answers such as a SETTINGS ACK or a
// WINDOW_UPDATE go out in the same turn.
void H2Session::onReadable() {
    // Frames being handled may set off a nested report from the channel; the loop below reads
    // what it announces, and the buffer stays nghttp2's until then.
    if (!alive_ || inReceive_)
        return;
    // received_ is emptied before it is fed, so those bytes reach nghttp2 only once.
    if (!received_.isEmpty() && !receive(std::exchange(received_, {})))
        return;
    // What a frame sets off may end the channel: it is looked at afresh for every chunk.
    while (SocketChannel* const channel = channel_) {
        const qint64 got = channel->read(readBuffer_.data(), readChunk);
        if (got <= 0)
            break;
        if (!receive(QByteArrayView(readBuffer_.constData(), got)))
            return;
    }
    flush();
}

// nghttp2's callbacks, and the signals they emit, run inside this call; inReceive_ keeps
// onReadable and flush from entering nghttp2 meanwhile. On success nghttp2 takes the whole buffer.
// False when parsing failed, which fails the session, or when a handler already failed it.
bool H2Session::receive(QByteArrayView bytes) {
    inReceive_ = true;
    const ssize_t used =
        nghttp2_session_mem_recv(session_, reinterpret_cast<const uint8_t*>(bytes.data()),
                                 static_cast<size_t>(bytes.size()));
    inReceive_ = false;
    if (used < 0) {
        fail(QStringLiteral("HTTP/2 error: %1")
                 .arg(QString::fromLatin1(nghttp2_strerror(static_cast<int>(used)))));
        return false;
    }
    return alive_;
}

// However many submissions happen in one turn, one queued flush runs after them all; flush clears
// flushQueued_ when it runs.
void H2Session::scheduleFlush() {
    if (flushQueued_ || !alive_)
        return;
    flushQueued_ = true;
    QMetaObject::invokeMethod(this, &H2Session::flush, Qt::QueuedConnection);
}

// Called from the queue, at the end of onReadable, and on the channel's drained signal.
void H2Session::flush() {
    flushQueued_ = false;
    // The channel reports its end from the loop, never during a write: it outlives this call.
    SocketChannel* const channel = channel_;
    if (!alive_ || inReceive_ || channel == nullptr)
        return;
    // The frames ready now go out in one write, up to the backlog: a write per frame would
    // cost a TLS record and a system call each.
    while (channel->backlog() + writeBuffer_.size() < channelBacklog) {
        const uint8_t* data = nullptr;
        // Each call returns the next ready bytes in nghttp2's own buffer, valid only until the
        // next call, hence the copy. E.g. with a budget of 1000 and 300 queued in the channel,
        // frames are taken while the sum stays under 1000; the last one may take it past.
        const ssize_t n = nghttp2_session_mem_send(session_, &data);
        if (n < 0) {
            writeBuffer_.clear();
            fail(QStringLiteral("HTTP/2 error: %1")
                     .arg(QString::fromLatin1(nghttp2_strerror(static_cast<int>(n)))));
            return;
        }
        if (n == 0)
            break;
        writeBuffer_.append(reinterpret_cast<const char*>(data), n);
    }
    // The budget, not the end of the frames, stopped the loop.
    const bool framesLeft = channel->backlog() + writeBuffer_.size() >= channelBacklog;
    if (!writeBuffer_.isEmpty()) {
        // The channel queues whatever the socket does not take now, so the whole batch is handed
        // over in one call.
        channel->write(writeBuffer_);
        writeBuffer_.resize(0);
    }
    // Frames stopped by the backlog wait for `drained`; but when the socket took everything at
    // once there is no backlog to report on, and the next turn goes on with them.
    if (framesLeft && channel->backlog() == 0)
        scheduleFlush();
    // Streams whose queue fell below highWater in readQueued hear drained only now. The set is
    // swapped out first, so handlers that fill it again start a fresh one.
    const QSet<qint32> drained = std::exchange(drainedStreams_, {});
    for (const qint32 id : drained) {
        if (H2Stream* stream = streams_.value(id))
            Q_EMIT stream->drained();
    }
    // nghttp2 wants neither after a GOAWAY exchange with no streams left, or once
    // terminate_session's frame has gone out. The channel then finishes gracefully, and because it
    // is finishing, fail does not abort it.
    if (alive_ && nghttp2_session_want_read(session_) == 0 &&
        nghttp2_session_want_write(session_) == 0) {
        channel->finish();
        fail(QStringLiteral("the session ended"));
    }
}

// Runs once: alive_ turns false first, so the closeStream calls below do not give window back, and
// a later ended from the channel finds the session already dead. Every open stream is reported
// unclean, and lost carries the reason.
void H2Session::fail(const QString& why) {
    if (!alive_)
        return;
    alive_ = false;
    const QList<qint32> open = streams_.keys();
    for (const qint32 id : open)
        closeStream(id, false);
    if (SocketChannel* const channel = channel_; channel != nullptr && !channel->isFinishing())
        channel->abort(why);
    Q_EMIT lost(why);
}

// Server side: the session owns the stream as its Qt parent and keeps it in streams_ until it
// closes.
H2Stream* H2Session::addStream(qint32 id) {
    auto* stream = new H2Stream(this, id);
    stream->setParent(this);
    streams_.insert(id, stream);
    return stream;
}

// Data for a stream no longer tracked is acknowledged at once, so it does not keep holding
// connection window. For a tracked stream the bytes stay unconsumed until consumeStream. The view
// points into the read buffer, so handlers copy what they keep.
void H2Session::receiveData(qint32 id, QByteArrayView bytes) {
    H2Stream* stream = streams_.value(id);
    if (!stream) {
        nghttp2_session_consume(session_, id, static_cast<size_t>(bytes.size()));
        return;
    }
    stream->unconsumed_ += bytes.size();
    Q_EMIT stream->dataReceived(bytes);
}

// The stream leaves streams_ first, so later signals for its id and repeated closes find nothing.
// deleteLater is used because callers up the stack may still hold the pointer.
void H2Session::closeStream(qint32 id, bool clean) {
    H2Stream* stream = streams_.take(id);
    if (!stream)
        return;
    stream->closed_ = true;
    // Bytes never consumed still count against the connection window.
    if (alive_ && stream->unconsumed_ > 0)
        nghttp2_session_consume_connection(session_, static_cast<size_t>(stream->unconsumed_));
    stream->unconsumed_ = 0;
    Q_EMIT stream->closed(clean);
    stream->deleteLater();
}
