/*
 * Asks the kernel, over a NETLINK_SOCK_DIAG socket, for every TCP socket in the listen state,
 * first for IPv4 and then for IPv6. Each family takes one dump request followed by a stream of
 * replies. Every reply message yields a local port, owner uid and inode, and the dump ends at
 * NLMSG_DONE. Descriptor closes the socket on every return. Any error discards what was gathered,
 * so a Listing holds either sockets or an errno.
 */
#include "discovery/SocketDiag.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

namespace SocketDiag {
namespace {

// Holds a few hundred answers per read; the dump continues over as many reads as it needs.
constexpr std::size_t receiveBufferSize = std::size_t{32} * 1024;

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

struct Request {
    nlmsghdr header;
    inet_diag_req_v2 body;
};

int sendDump(int fd, quint8 family) {
    Request request{};
    request.header.nlmsg_len = sizeof(request);
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.body.sdiag_family = family;
    request.body.sdiag_protocol = IPPROTO_TCP;
    // This is a bit mask of states with only the listen bit set, so the kernel filters out
    // connected sockets.
    request.body.idiag_states = 1U << TCP_LISTEN;
    // A zeroed netlink address, with pid 0, names the kernel as the receiver.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    iovec part{&request, sizeof(request)};
    msghdr message{};
    message.msg_name = &kernel;
    message.msg_namelen = sizeof(kernel);
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    return ::sendmsg(fd, &message, 0) < 0 ? errno : 0;
}

// Netlink messages sit on 4-byte boundaries.
constexpr std::size_t aligned(std::size_t length) {
    // Rounds up to a multiple of NLMSG_ALIGNTO; with an alignment of 4, a length of 17 becomes 20.
    return (length + NLMSG_ALIGNTO - 1) & ~std::size_t{NLMSG_ALIGNTO - 1};
}
constexpr std::size_t headerLength = aligned(sizeof(nlmsghdr));

// The payload of a message, copied out so that no cast depends on the buffer's alignment.
template <typename Payload>
std::optional<Payload> payloadOf(const char* message, const nlmsghdr& header) {
    // A message too short to hold the payload gives nothing, instead of being read past its end.
    if (header.nlmsg_len < headerLength + sizeof(Payload))
        return std::nullopt;
    Payload payload;
    std::memcpy(&payload, message + headerLength, sizeof(Payload));
    return payload;
}

// Reads the dump's answers until its end; the errno of a failed read or of the kernel's refusal.
int receiveDump(int fd, QList<ListeningSocket>& sockets) {
    std::array<char, receiveBufferSize> buffer{};
    for (;;) {
        const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        const auto size = static_cast<std::size_t>(got);
        // An empty datagram before NLMSG_DONE counts as a protocol error, so the loop cannot spin
        // on it.
        if (size == 0)
            return EPROTO;
        for (std::size_t offset = 0; offset + sizeof(nlmsghdr) <= size;) {
            const char* message = buffer.data() + offset;
            nlmsghdr header{};
            std::memcpy(&header, message, sizeof(header));
            // A length shorter than a header, or one running past the received bytes, stops the
            // dump, because the walk could not find the next message.
            if (header.nlmsg_len < sizeof(header) || offset + header.nlmsg_len > size)
                return EPROTO;
            if (header.nlmsg_type == NLMSG_DONE)
                return 0;
            if (header.nlmsg_type == NLMSG_ERROR) {
                const auto failure = payloadOf<nlmsgerr>(message, header);
                // The kernel reports a negative errno, which is turned positive here; an error
                // field of 0 is also returned as EPROTO.
                return failure && failure->error != 0 ? -failure->error : EPROTO;
            }
            if (header.nlmsg_type == SOCK_DIAG_BY_FAMILY) {
                if (const auto answer = payloadOf<inet_diag_msg>(message, header))
                    sockets.append(
                        {ntohs(answer->id.idiag_sport), answer->idiag_uid, answer->idiag_inode});
            }
            // Bytes left after the last whole header are ignored, and the next recv starts a new
            // batch.
            offset += aligned(header.nlmsg_len);
        }
    }
}

} // namespace

Listing listeningSockets() {
    Listing listing;
    const Descriptor fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (fd.get() < 0) {
        listing.error = errno;
        return listing;
    }
    for (const quint8 family : {quint8{AF_INET}, quint8{AF_INET6}}) {
        // An error for IPv4 returns before IPv6 is asked.
        listing.error = sendDump(fd.get(), family);
        if (listing.error == 0)
            listing.error = receiveDump(fd.get(), listing.sockets);
        if (listing.error != 0) {
            listing.sockets.clear();
            return listing;
        }
    }
    return listing;
}

} // namespace SocketDiag
