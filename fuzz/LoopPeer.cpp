#include "LoopPeer.h"

#include "Peer.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <cerrno>
#include <sys/socket.h>

namespace looppeer {

namespace {

// A bound on one pump: a pair of sessions that keep each other busy still returns.
constexpr int maxPasses = 2000;
// Passes without progress after which the other side is taken to read no more.
constexpr int stalledPasses = 3;

// Counts every event delivered, posted ones included, so a pump knows when nothing happened.
class CountingApplication : public QCoreApplication {
public:
    using QCoreApplication::QCoreApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        ++delivered;
        return QCoreApplication::notify(receiver, event);
    }
    quint64 delivered = 0;
};

CountingApplication* application() {
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static auto* const app = new CountingApplication(argc, argv);
    return app;
}

} // namespace

void ensureApplication() {
    application();
}

SocketPair socketPair() {
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0)
        __builtin_trap();
    peer::shrinkBuffers(ends[0]);
    peer::shrinkBuffers(ends[1]);
    return {Descriptor(ends[0]), ends[1]};
}

void pumpUntilQuiet() {
    CountingApplication* const app = application();
    for (int pass = 0; pass < maxPasses; ++pass) {
        const quint64 before = app->delivered;
        QCoreApplication::sendPostedEvents();
        // Outside a running loop, deleteLater waits for this call.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QAbstractEventDispatcher::instance()->processEvents(QEventLoop::AllEvents);
        if (app->delivered == before)
            return;
    }
}

void sendAll(const Descriptor& socket, QByteArrayView bytes) {
    int stalled = 0;
    while (!bytes.isEmpty() && stalled < stalledPasses) {
        const ssize_t n =
            ::send(socket.get(), bytes.data(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return;
        if (n > 0) {
            bytes = bytes.sliced(n);
            stalled = 0;
        } else {
            ++stalled;
        }
        pumpUntilQuiet();
    }
}

} // namespace looppeer
