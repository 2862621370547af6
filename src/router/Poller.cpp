/*
 * Registers router sockets in the epoll set of the thread's EpollDispatcher and receives, through
 * its foreign-events hook, the events the dispatcher does not handle itself. Each registration
 * packs the descriptor number and a fresh generation into the event's 64-bit data. handle unpacks
 * both and drops events whose slot is empty or carries another generation. Clients are owned in
 * clients_. retire clears their slots at once but, during a batch, parks the object in retired_
 * until handle finishes.
 */
#include "router/Poller.h"

#include <algorithm>
#include <cerrno>
#include <sys/epoll.h>

Poller::Poller(QObject* parent)
    : QObject(parent), loop_(qobject_cast<EpollDispatcher*>(QAbstractEventDispatcher::instance())) {
    if (loop_ != nullptr)
        loop_->setForeignEvents(
            [this](const epoll_event* events, int count) { handle(events, count); });
}

Poller::~Poller() {
    if (loop_ != nullptr)
        loop_->setForeignEvents({});
    // Clients close their descriptors as they go, which takes them out of the set.
    retired_.clear();
    clients_.clear();
}

PollClient* Poller::adopt(std::unique_ptr<PollClient> client) {
    PollClient* raw = client.get();
    clients_.emplace(raw, std::move(client));
    return raw;
}

namespace {

constexpr quint32 readEvents = EPOLLIN | EPOLLRDHUP | EPOLLET;

epoll_event eventFor(int fd, quint32 generation, quint32 events) {
    epoll_event event{};
    event.events = events;
    // High 32 bits hold the generation and low 32 the descriptor; for example, fd 7 with
    // generation 3 gives 0x0000000300000007.
    event.data.u64 = (quint64{generation} << 32) | static_cast<quint32>(fd);
    return event;
}

} // namespace

Poller::Watch* Poller::find(int fd) {
    if (fd < 0 || static_cast<std::size_t>(fd) >= watches_.size() ||
        watches_[static_cast<std::size_t>(fd)].client == nullptr)
        return nullptr;
    return &watches_[static_cast<std::size_t>(fd)];
}

bool Poller::watch(int fd, PollClient* client) {
    if (fd < 0)
        return false;
    // The dispatcher's own descriptors carry its tag where a watch has its generation.
    if (++nextGeneration_ == EpollDispatcher::ownTag)
        ++nextGeneration_;
    const quint32 generation = nextGeneration_;
    epoll_event event = eventFor(fd, generation, readEvents);
    // On failure no slot changes; only a generation number is used up.
    if (epoll_ctl(loop_->epollFd(), EPOLL_CTL_ADD, fd, &event) != 0)
        return false;
    if (static_cast<std::size_t>(fd) >= watches_.size())
        watches_.resize(static_cast<std::size_t>(fd) + 1);
    watches_[static_cast<std::size_t>(fd)] = Watch{client, generation, false};
    // Recorded on the client so that retire can find and clear every slot it holds.
    client->watched_.push_back(fd);
    return true;
}

bool Poller::watchWritable(int fd) {
    Watch* const watch = find(fd);
    if (watch == nullptr)
        return false;
    // Already watching for writes, so there is no system call; the flag is reset only when the
    // slot is cleared.
    if (watch->writable)
        return true;
    // Keeps the same generation, so events already queued for this registration still match, and
    // keeps EPOLLET from readEvents.
    epoll_event event = eventFor(fd, watch->generation, readEvents | EPOLLOUT);
    if (epoll_ctl(loop_->epollFd(), EPOLL_CTL_MOD, fd, &event) != 0)
        return false;
    watch->writable = true;
    return true;
}

void Poller::unwatch(int fd) {
    Watch* const watch = find(fd);
    if (watch == nullptr)
        return;
    auto& watched = watch->client->watched_;
    watched.erase(std::remove(watched.begin(), watched.end(), fd), watched.end());
    *watch = Watch{};
}

void Poller::retire(PollClient* client) {
    // The client closes its descriptors itself, which takes them out of the epoll set.
    for (const int fd : client->watched_) {
        Watch* const watch = find(fd);
        // The descriptor number may by now be watched for another client; only slots still owned
        // by this client are cleared.
        if (watch != nullptr && watch->client == client)
            *watch = Watch{};
    }
    client->watched_.clear();
    auto owned = clients_.find(client);
    if (owned == clients_.end())
        return;
    std::unique_ptr<PollClient> doomed = std::move(owned->second);
    clients_.erase(owned);
    // Outside a batch, `doomed` destroys the client as this function returns; inside one, it lives
    // until handle clears retired_.
    if (dispatching_)
        retired_.push_back(std::move(doomed));
}

void Poller::handle(const epoll_event* events, int count) {
    dispatching_ = true;
    for (int i = 0; i < count; ++i) {
        const int fd = static_cast<int>(events[i].data.u64 & 0xffffffffu);
        const auto generation = static_cast<quint32>(events[i].data.u64 >> 32);
        const Watch* const watch = find(fd);
        // Skips events for slots cleared by unwatch or retire, and for a descriptor number reused
        // under a newer generation.
        if (watch == nullptr || watch->generation != generation)
            continue;
        // The callback may unwatch, retire or close descriptors; later events in the batch then
        // fail the check above.
        watch->client->onEvents(fd, events[i].events);
    }
    dispatching_ = false;
    retired_.clear();
}
