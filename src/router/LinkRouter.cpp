/*
 * Wraps a RouterCore that lives on its own QThread, driven by an EpollDispatcher, and turns each
 * public call into work run on that thread while the caller waits. The constructor moves the core
 * to the thread before starting it. The destructor quits and joins the thread, and the finished
 * signal deletes the core there. A single process-wide pointer, set by installShared and cleared
 * when that router is destroyed, backs shared(). Results come back through variables captured by
 * reference, which works because each call blocks until its lambda has run.
 */
#include "router/LinkRouter.h"

#include "eventloop/EpollDispatcher.h"
#include "router/RouterCore.h"

#include <QMetaObject>

namespace {

LinkRouter* sharedRouter = nullptr;

} // namespace

LinkRouter::LinkRouter(quint16 port, Clock clock, ConnectionLimits limits)
    : port_(port), core_(new RouterCore(port, std::move(clock), limits)) {
    thread_.setObjectName(QStringLiteral("skerrow.router"));
    // Set before start(), as QThread requires, and the thread takes ownership of it; the Poller
    // inside the core needs this dispatcher type to be valid.
    thread_.setEventDispatcher(new EpollDispatcher);
    // Moved before the thread starts, so every later call and event of the core runs on thread_.
    core_->moveToThread(&thread_);
    // Deleting the core on its own thread closes every listener and connection there.
    QObject::connect(&thread_, &QThread::finished, core_, &QObject::deleteLater);
    thread_.start();
}

LinkRouter::~LinkRouter() {
    // Only the installed instance clears the pointer, so destroying some other router leaves
    // shared() working.
    if (sharedRouter == this)
        sharedRouter = nullptr;
    // quit ends the loop and wait joins it, so no blocking call into the core is still pending
    // once the router is gone.
    thread_.quit();
    thread_.wait();
}

LinkRouter& LinkRouter::shared() {
    Q_ASSERT(sharedRouter);
    return *sharedRouter;
}

void LinkRouter::installShared(LinkRouter* router) {
    sharedRouter = router;
}

// Runs `work` on the router's thread and waits for it. Called from the router's thread itself
// (which would wait forever), it runs in place.
template <typename F> void LinkRouter::onRouterThread(F&& work) {
    if (QThread::currentThread() == &thread_)
        work();
    else
        QMetaObject::invokeMethod(core_, std::forward<F>(work), Qt::BlockingQueuedConnection);
}

void LinkRouter::setRoutes(const QList<RouteRule>& rules) {
    onRouterThread([&] { core_->setRoutes(rules); });
}

void LinkRouter::setAccess(const QByteArray& key, const QList<LinkAccess>& links) {
    onRouterThread([&] { core_->setAccess(key, links); });
}

void LinkRouter::stop() {
    onRouterThread([&] { core_->stop(); });
}

bool LinkRouter::isListening() {
    bool listening = false;
    // Written on the router thread and read here only after the blocking call has returned.
    onRouterThread([&] { listening = core_->isListening(); });
    return listening;
}

Visitors LinkRouter::visitors(const QString& host) {
    Visitors result;
    onRouterThread([&] { result = core_->visitors(host); });
    return result;
}

QList<VisitorDetail> LinkRouter::visitorDetails(const QString& host) {
    QList<VisitorDetail> result;
    onRouterThread([&] { result = core_->visitorDetails(host); });
    return result;
}

TurnedAway LinkRouter::turnedAway(const QString& host) {
    TurnedAway result;
    onRouterThread([&] { result = core_->turnedAway(host); });
    return result;
}

void LinkRouter::setCapture(std::shared_ptr<CaptureQueue> queue) {
    // Moves the caller's parameter, which outlives the lambda because the call does not return
    // until the work is done.
    onRouterThread([&] { core_->setCapture(std::move(queue)); });
}
