/*
 * Stops a node in order: start closes the listeners, drains the hub and the edge, then polls every
 * pollMs until the edge's open visitor requests and each added work counter sum to zero. If that
 * sum never reaches zero, the limit timer ends the wait after limitMs. Whichever path comes first
 * stops the poll timer, so finished is emitted once per drain.
 */
#include "server/NodeDrain.h"

#include "net/Log.h"
#include "server/PublicEdge.h"
#include "server/TunnelHub.h"

NodeDrain::NodeDrain(TunnelHub& hub, PublicEdge& edge, std::function<void()> stopListening,
                     QObject* parent)
    : QObject(parent), hub_(hub), edge_(edge), stopListening_(std::move(stopListening)) {
    poll_.setInterval(pollMs);
    connect(&poll_, &QTimer::timeout, this, &NodeDrain::check);
    limit_.setSingleShot(true);
    connect(&limit_, &QTimer::timeout, this, [this] {
        poll_.stop();
        // The count that releaseIdleVisitors returns here is the number of visitor requests left
        // open at the limit.
        logLine("service", QStringLiteral("stopping with %1 visitor requests still open after "
                                          "%2 s")
                               .arg(edge_.releaseIdleVisitors())
                               .arg(limitMs / 1000));
        Q_EMIT finished();
    });
}

void NodeDrain::addWork(std::function<int()> inFlight) {
    work_.push_back(std::move(inFlight));
}

// Only the first call acts; later ones return at once.
void NodeDrain::start() {
    if (started_)
        return;
    started_ = true;
    logLine("service", QStringLiteral("stopping: no new visitors or tunnels, tunnels told to "
                                      "move, finishing the requests in flight"));
    if (stopListening_)
        stopListening_();
    hub_.drain();
    edge_.drain();
    limit_.start(limitMs);
    poll_.start();
    // Checks at once, so a node with nothing in flight finishes without waiting for a poll.
    check();
}

void NodeDrain::check() {
    // Visitors between two requests are let go on each pass; the count returned is added to each
    // work counter's count.
    int open = edge_.releaseIdleVisitors();
    for (const auto& inFlight : work_)
        open += inFlight();
    if (open > 0)
        return;
    poll_.stop();
    limit_.stop();
    logLine("service", QStringLiteral("every request in flight is finished"));
    Q_EMIT finished();
}
