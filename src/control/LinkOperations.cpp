/*
 * Turns AppState's link actions, which start and return at once, into coroutines that finish with
 * a URL or a ControlError. Each operation checks the state, starts the AppState action, and waits
 * until AppState is no longer busy or is gone. It then reads the result from the links and the
 * status message: a new host on the port means success, and a status message that differs from the
 * one seen just after starting means failure. The state is held by QPointer, and the steps after a
 * wait test it before using it.
 */
#include "control/LinkOperations.h"

#include "app/AppState.h"
#include "app/StatusTexts.h"
#include "control/PortListeners.h"
#include "control/StateWait.h"

#include <exception>

using namespace std::chrono_literals;

namespace {

const QString busyText = QStringLiteral("Another link operation is under way");
const QString notMadeText = QStringLiteral("Link not made");
// A share waits a minute for its link to answer, after the service's answers.
constexpr auto operationLimit = 180s;
// Two refresh cycles and a slow scan.
constexpr auto nextScanWait = 8000ms;

QStringList hosts(const QList<ShareLink>& links) {
    QStringList result;
    for (const ShareLink& link : links)
        result.append(link.host);
    return result;
}

// A copy: the operations publish new lists, which frees the records of the old one.
std::optional<ShareLink> findLink(const QList<ShareLink>& links, const QString& host) {
    for (const ShareLink& link : links) {
        // Hosts match regardless of case, so "ABC" finds the link "abc".
        if (link.host.compare(host, Qt::CaseInsensitive) == 0)
            return link;
    }
    return std::nullopt;
}

// Returns null when no scanned row has the port; share calls this both before and after waiting
// for the next scan.
const PortRow* findRow(const QList<PortRow>& rows, qint64 port) {
    for (const PortRow& row : rows) {
        if (row.port == port)
            return &row;
    }
    return nullptr;
}

LinkOperations::Outcome failure(ControlFailure kind, QString text) {
    return {{}, ControlError{kind, std::move(text)}};
}

} // namespace

LinkOperations::LinkOperations(AppState& state) : state_(&state) {}

AppState& LinkOperations::state() const {
    AppState* const state = state_.data();
    // Ends the process rather than use a state that is gone; the operations test state_ after
    // their waits before reaching this.
    if (state == nullptr)
        std::terminate();
    return *state;
}

// Unconfigured is checked before busy, so an app that is both reports NotReady.
std::optional<ControlError> LinkOperations::cannotStart() const {
    if (!state().configured())
        return ControlError{ControlFailure::notReady, StatusTexts::tunnelNotReady};
    if (state().isBusy())
        return ControlError{ControlFailure::busy, busyText};
    return std::nullopt;
}

QCoro::Task<> LinkOperations::untilIdle() const {
    const QPointer<AppState> watched = state_;
    // The predicate also ends the wait once the state is gone, and operationLimit (180 s) bounds
    // the wait.
    QCoro::Task<> waiting = waitFor(
        state_.data(),
        [watched] {
            const AppState* const now = watched.data();
            return !now || !now->isBusy();
        },
        operationLimit);
    co_await waiting;
}

LinkOperations::Outcome LinkOperations::newLink(qint64 port, const QStringList& before,
                                                const std::optional<QString>& statusBefore) const {
    if (!state_)
        return failure(ControlFailure::failed, notMadeText);
    // The link made is the one on `port` whose host was not there before. For example, with before
    // {a} and links {a, b} both on port 8000, b is chosen. A found link that is not yet among the
    // live hosts gives NotAnswering with its URL.
    for (const ShareLink& link : state().links()) {
        if (link.port != port || before.contains(link.host))
            continue;
        const QString url = publicURL(link.host);
        if (!state().liveHosts().contains(link.host))
            return failure(ControlFailure::notAnswering,
                           QStringLiteral("No answer through %1 yet").arg(url));
        return {url, std::nullopt};
    }
    // When no new link appeared, a status message that differs from the one seen right after
    // starting becomes the error text; an unchanged or absent message gives "Link not made".
    const std::optional<QString>& status = state().statusMessage();
    return failure(ControlFailure::failed,
                   status && status != statusBefore ? *status : notMadeText);
}

QCoro::Task<LinkOperations::Outcome> LinkOperations::share(qint64 port, QList<PathRoute> paths) {
    // The paths are checked first, so a bad path fails before any link exists.
    if (const std::optional<ControlError> error = cannotCarry(paths))
        co_return Outcome{{}, error};
    // An app started a moment ago shows up with the next scan; the app itself, when this call
    // just started it, installs in its first cycles. A port nothing listens on has no app to
    // wait for.
    if (!findRow(state().rows(), port) && !PortListeners::anyListens(port))
        co_return failure(ControlFailure::portNotRunning, StatusTexts::portNotRunning);
    const QPointer<AppState> watched = state_;
    QCoro::Task<> scanning = waitFor(
        state_.data(),
        [watched, port] {
            const AppState* const now = watched.data();
            // The wait ends early once the port has a row and the app is configured, or once the
            // state is gone. Otherwise it ends after nextScanWait (8000 ms), and the row is looked
            // up again afterwards.
            return !now || (findRow(now->rows(), port) && now->configured());
        },
        nextScanWait);
    co_await scanning;
    if (!state_)
        co_return failure(ControlFailure::failed, notMadeText);
    const PortRow* row = findRow(state().rows(), port);
    if (!row)
        co_return failure(ControlFailure::portNotRunning, StatusTexts::portNotRunning);
    if (const std::optional<ControlError> error = cannotStart())
        co_return Outcome{{}, error};
    // The hosts are recorded before the share so that newLink can tell the new link from older
    // ones on the same port.
    const QStringList before = hosts(state().links());
    state().share(*row, AppState::Handover::caller);
    // The status line shows "Creating link…" now; a failure replaces it.
    const std::optional<QString> statusBefore = state().statusMessage();
    QCoro::Task<> waiting = untilIdle();
    co_await waiting;
    QCoro::Task<Outcome> carrying = carry(newLink(port, before, statusBefore), std::move(paths));
    co_return co_await carrying;
}

QCoro::Task<LinkOperations::Outcome> LinkOperations::renew(QString host) {
    const std::optional<ShareLink> link = findLink(state().links(), host);
    if (!link)
        co_return failure(ControlFailure::unknownLink, QStringLiteral("No link %1").arg(host));
    if (const std::optional<ControlError> error = cannotStart())
        co_return Outcome{{}, error};
    const qint64 port = link->port;
    const QStringList before = hosts(state().links());
    state().refresh(*link, AppState::Handover::caller);
    // A refresh that did not leave the state busy never started, so the status message, or the
    // port text when there is none, becomes the error.
    if (!state().isBusy())
        co_return failure(ControlFailure::portNotRunning,
                          state().statusMessage().value_or(StatusTexts::portNotRunning));
    // This is read after the action started, so the action's own progress message is the baseline
    // that a failure must differ from.
    const std::optional<QString> statusBefore = state().statusMessage();
    QCoro::Task<> waiting = untilIdle();
    co_await waiting;
    co_return newLink(port, before, statusBefore);
}

QCoro::Task<LinkOperations::Outcome> LinkOperations::name(QString host, QString name) {
    const std::optional<ShareLink> link = findLink(state().links(), host);
    if (!link)
        co_return failure(ControlFailure::unknownLink, QStringLiteral("No link %1").arg(host));
    if (const std::optional<ControlError> error = cannotStart())
        co_return Outcome{{}, error};
    const QStringList before = hosts(state().links());
    state().nameLink(*link, name, AppState::Handover::caller);
    const std::optional<QString> statusBefore = state().statusMessage();
    QCoro::Task<> waiting = untilIdle();
    co_await waiting;
    // The link was on that name already: it stays as it was.
    if (state_ && !state().statusMessage() && hosts(state().links()) == before)
        co_return Outcome{publicURL(link->host), std::nullopt};
    co_return newLink(link->port, before, statusBefore);
}

QCoro::Task<LinkOperations::Outcome> LinkOperations::stop(QString host) {
    const std::optional<ShareLink> link = findLink(state().links(), host);
    if (!link)
        co_return failure(ControlFailure::unknownLink, QStringLiteral("No link %1").arg(host));
    if (state().isBusy())
        co_return failure(ControlFailure::busy, busyText);
    const QString url = publicURL(link->host);
    // This is captured before kill, so any message the stop leaves behind differs from it and is
    // reported as a failure.
    const std::optional<QString> statusBefore = state().statusMessage();
    state().kill(*link);
    QCoro::Task<> waiting = untilIdle();
    co_await waiting;
    // The link is gone locally either way; a failure means the service hears of it later.
    if (state_ && state().statusMessage() && state().statusMessage() != statusBefore)
        co_return failure(ControlFailure::failed, *state().statusMessage());
    co_return Outcome{url, std::nullopt};
}

QCoro::Task<LinkOperations::Outcome> LinkOperations::stopAll() {
    // The hosts are a snapshot taken at the start. Links added during the run are not stopped, and
    // a host that is already gone reports UnknownLink, which is passed over.
    const QStringList all = hosts(state().links());
    for (const QString& host : all) {
        // An operation the panel started finishes first.
        QCoro::Task<> waiting = untilIdle();
        co_await waiting;
        // When the state is gone the loop ends, and the result is an Outcome with an empty URL and
        // no error.
        if (!state_)
            break;
        QCoro::Task<Outcome> stopping = stop(host);
        const Outcome outcome = co_await stopping;
        if (outcome.error && outcome.error->failure != ControlFailure::unknownLink)
            co_return outcome;
    }
    co_return Outcome{};
}
