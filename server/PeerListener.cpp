/*
 * Serves the peer port: accept wraps each descriptor in a server-side TLS channel and, once the
 * handshake succeeds, an HTTP/2 session whose requests go to onRequest. A GET on the tunnel path
 * is answered with the hub's current tunnels and kept in listeners_, to which tell pushes each
 * later tunnelUp or tunnelDown as a line. Any other request names a tunnel in a header and is
 * carried to the hub's local stream by a PeerRelay child. withdraw tells every listener that the
 * tunnels are gone and mutes further lines.
 */
#include "server/PeerListener.h"

#include "net/DescriptorListener.h"
#include "net/Log.h"
#include "server/OwnedChannels.h"
#include "server/PeerRelay.h"
#include "server/PeerWire.h"
#include "server/TunnelHub.h"
#include "tunnel-protocol/H2Session.h"

#include <QTimer>

PeerListener::PeerListener(TunnelHub& hub, QObject* parent)
    : QObject(parent), hub_(hub),
      server_(std::make_unique<DescriptorListener>([this](int d) { accept(d); })) {
    // The hub's tunnel changes are pushed to every open tunnel-list stream.
    connect(&hub_, &TunnelHub::tunnelUp, this,
            [this](const QString& id) { tell(PeerWire::added, id); });
    connect(&hub_, &TunnelHub::tunnelDown, this,
            [this](const QString& id) { tell(PeerWire::removed, id); });
}

// Stops accepting before closing the channels, so no new channel arrives during
// closeOwnedChannels.
PeerListener::~PeerListener() {
    server_->close();
    closeOwnedChannels(this);
}

bool PeerListener::listen(const QHostAddress& address, quint16 port, TlsContext tls) {
    tls_ = std::move(tls);
    return server_->listen(address, port);
}

// Each PeerRelay is created as a child of this listener while it carries one forwarded request.
int PeerListener::inFlight() const {
    return static_cast<int>(findChildren<PeerRelay*>().size());
}

void PeerListener::accept(int descriptor) {
    SocketChannel* channel = SocketChannel::accepted(descriptor, serverTlsSession(tls_), this);
    // A channel deletes itself once it ends, whether it was refused or served.
    connect(channel, &SocketChannel::ended, channel, &QObject::deleteLater);
    // A peer without the cluster's certificate ends in the handshake.
    auto established = std::make_shared<bool>(false);
    connect(channel, &SocketChannel::established, this, [established] { *established = true; });
    connect(channel, &SocketChannel::ended, this, [channel, established](const QString& why) {
        if (!*established)
            logLine("cluster", QStringLiteral("refused a peer connection from %1: %2")
                                   .arg(channel->peerAddress().toString(), why));
    });
    // The timer is the channel's child, so it goes with the channel; each read rearms it.
    auto* silence = new QTimer(channel);
    silence->setSingleShot(true);
    connect(silence, &QTimer::timeout, channel,
            [channel] { channel->abort(QStringLiteral("the node fell silent")); });
    silence->start(PeerWire::silenceLimitMs);
    connect(channel, &SocketChannel::readable, silence,
            [silence] { silence->start(PeerWire::silenceLimitMs); });
    connect(channel, &SocketChannel::established, this, [this, channel] {
        // The session is the channel's child and is deleted with it.
        auto* session = new H2Session(channel, H2Session::Role::server, {}, channel);
        connect(
            session, &H2Session::requestReceived, this,
            [this, session](H2Stream* stream, const QList<HttpHeader>& request, bool endStream) {
                onRequest(session, stream, request, endStream);
            });
        connect(session, &H2Session::lost, channel,
                [channel](const QString& why) { channel->abort(why); });
    });
}

void PeerListener::onRequest(H2Session* session, H2Stream* stream, QList<HttpHeader> request,
                             bool endStream) {
    if (findHeader(request, ":path").value_or("") == PeerWire::tunnelsPath) {
        session->respond(stream, {{":status", "200"}}, true);
        QByteArray lines;
        // Starts the list with an added line for each tunnel held now; a withdrawn node writes
        // none but still keeps the stream.
        for (const QString& id : hub_.tunnelIds())
            lines += PeerWire::added + id.toUtf8() + '\n';
        if (!withdrawn_)
            stream->write(lines);
        listeners_.append(stream);
        return;
    }
    // The tunnel header is found and removed before the request goes on, so the tunnel's client
    // never sees it.
    const auto named = std::find_if(request.begin(), request.end(), [](const HttpHeader& h) {
        return h.name == PeerWire::tunnelField;
    });
    if (named == request.end()) {
        // A request that names no tunnel gets 400.
        session->respond(stream, {{":status", "400"}}, false);
        return;
    }
    const QString tunnelId = QString::fromUtf8(named->value);
    request.erase(named);
    // !endStream tells the local stream that a body is still to come.
    H2Stream* tunnel = hub_.openLocalStream(tunnelId, request, !endStream);
    if (!tunnel) {
        ++refused_;
        logLine("cluster", QStringLiteral("refused a forwarded request for tunnel %1, which this "
                                          "node does not hold")
                               .arg(tunnelId));
        // 421 tells the forwarding node that this one does not hold the tunnel; refused_ counts
        // these.
        session->respond(stream, {{":status", "421"}}, false);
        return;
    }
    new PeerRelay(*session, stream, tunnel, this);
}

void PeerListener::withdraw() {
    // Removals are sent before withdrawn_ is set, since tell writes nothing once it is set.
    for (const QString& id : hub_.tunnelIds())
        tell(PeerWire::removed, id);
    withdrawn_ = true;
}

void PeerListener::tell(char change, const QString& tunnelId) {
    if (withdrawn_)
        return;
    const QByteArray line = change + tunnelId.toUtf8() + '\n';
    // Listener streams that have closed or been deleted are pruned on each change before writing.
    listeners_.removeIf([](const QPointer<H2Stream>& s) {
        const H2Stream* const stream = s.data();
        return stream == nullptr || stream->isClosed();
    });
    for (const QPointer<H2Stream>& stream : std::as_const(listeners_))
        stream->write(line);
}
