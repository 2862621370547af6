/*
 * Serves the request history to D-Bus callers through three calls. List reads synchronously
 * through a reader that opens lazily. Replay and SaveHar take delayed replies and send the answer
 * themselves later. Replay runs a detached coroutine on this thread: it resends a stored request
 * and then polls the history until the replay's own entry appears. SaveHar does its work on a pool
 * thread with a separate reader, since a database connection belongs to its thread. history_
 * supplies the directory, the writer's open state and the send queue.
 */
#include "control/RequestsAdaptor.h"

#include "app/Detached.h"
#include "control/ControlError.h"
#include "history/HarExport.h"
#include "history/Replay.h"
#include "history/RequestHistory.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QPointer>
#include <QSaveFile>
#include <QSqlQuery>
#include <QThreadPool>
#include <chrono>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// How long a replay's entry may take to reach the history once the app has answered.
constexpr auto storedWithin = 10s;
// With a 10 s limit this allows up to 200 polls.
constexpr auto storedPoll = 50ms;

QString unknownEntryText(qint64 id) {
    return QStringLiteral("No request %1 in the history").arg(id);
}

// The entries of `link`, or all of them, oldest first.
QList<RecordedRequest> harEntries(HistoryReader& reader, const QString& link) {
    // Ids are taken in ascending order, and any id the reader cannot load as an entry is skipped.
    QList<RecordedRequest> entries;
    QSqlQuery q(reader.database());
    q.prepare(u"SELECT id FROM requests"_s + (link.isEmpty() ? QString() : u" WHERE link = ?"_s) +
              u" ORDER BY id"_s);
    if (!link.isEmpty())
        q.addBindValue(link);
    // An empty result leaves the list empty.
    q.exec();
    while (q.next()) {
        if (auto entry = reader.entry(q.value(0).toLongLong()))
            entries.append(*entry);
    }
    return entries;
}

} // namespace

RequestsAdaptor::RequestsAdaptor(QObject* object, RequestHistory& history, QDBusConnection bus)
    : QDBusAbstractAdaptor(object), history_(history), bus_(std::move(bus)),
      reader_(history.directory()) {}

HistoryReader& RequestsAdaptor::reader() {
    // The reader is opened only once the writer's database exists. A failed open leaves opened_
    // false, so the next call tries again, while a successful open is not repeated.
    if (!opened_ && history_.writer().isOpen())
        opened_ = reader_.open();
    return reader_;
}

RequestEntries RequestsAdaptor::List(const QString& link, int limit) {
    return requestEntries(reader().database(), link, limit);
}

QVariantMap RequestsAdaptor::Replay(qint64 id, const QDBusMessage& message) {
    // The answer is sent later by replay(), so the map returned here is not what the caller
    // receives.
    message.setDelayedReply(true);
    startDetached(replay(message, id), "replay");
    return {};
}

QCoro::Task<> RequestsAdaptor::replay(QDBusMessage message, qint64 id) {
    // The coroutine suspends while the request is sent and while it waits between polls. After
    // each resume it checks alive and stops if the adaptor is gone, before touching any member.
    const QPointer<RequestsAdaptor> alive = this;
    const auto fail = [&](ControlFailure failure, const QString& text) {
        bus_.send(message.createErrorReply(errorName(failure), text));
    };
    const std::optional<RecordedRequest> entry = reader().entry(id);
    if (!entry) {
        fail(ControlFailure::unknownEntry, unknownEntryText(id));
        co_return;
    }
    const std::optional<QByteArray> bytes = Replay::originalBytes(*entry, reader());
    if (!bytes) {
        fail(ControlFailure::failed, u"The request's body was not kept whole, so it cannot be "
                                     u"sent again byte for byte"_s);
        co_return;
    }
    QSqlQuery newest(reader().database());
    // COALESCE turns "no replay yet" into 0, so the first replay of an entry still compares
    // greater.
    newest.prepare(u"SELECT COALESCE(MAX(id), 0) FROM requests WHERE replay_of = ?"_s);
    const auto lastReplay = [&]() -> qint64 {
        // The bind value is added again on every call, and finish() releases the result so the
        // same prepared query can run again.
        newest.addBindValue(id);
        const qint64 found = newest.exec() && newest.next() ? newest.value(0).toLongLong() : 0;
        newest.finish();
        return found;
    };
    // The snapshot is taken before sending, so the first stored id above it is taken to be this
    // replay.
    const qint64 before = lastReplay();
    // Parented to the adaptor, so the sender's lifetime is tied to it.
    auto* sender = new ReplaySender(*entry, *bytes, history_.queue(), this);
    sender->start();
    // An absent result counts the same as false: nothing was reached on the app's port.
    const std::optional<bool> reached = co_await qCoro(sender, &ReplaySender::finished);
    if (!alive)
        co_return;
    if (!reached.value_or(false)) {
        fail(ControlFailure::portNotRunning,
             QStringLiteral("Nothing answers on port %1").arg(entry->appPort));
        co_return;
    }
    // The entry is written to the history separately from the answer, so it is polled for: every
    // 50 ms, for about 10 s in all.
    for (auto waited = 0ms; waited < storedWithin; waited += storedPoll) {
        if (const qint64 stored = lastReplay(); stored > before) {
            bus_.send(message.createReply(requestEntry(reader().database(), stored)));
            co_return;
        }
        co_await QCoro::sleepFor(storedPoll);
        if (!alive)
            co_return;
    }
    fail(ControlFailure::failed, u"The replay was sent but the history did not record it"_s);
}

int RequestsAdaptor::SaveHar(const QString& link, const QString& path,
                             const QDBusMessage& message) {
    // A long history takes seconds to read and write: a worker does it with a reader of its own
    // (a database connection belongs to its thread) and answers the call itself.
    message.setDelayedReply(true);
    // The writer's state is read on this thread, and the worker gets copies of everything it needs
    // instead of touching history_.
    const bool open = history_.writer().isOpen();
    QThreadPool::globalInstance()->start(
        [directory = history_.directory(), bus = bus_, message, link, path, open]() mutable {
            HistoryReader reader(directory);
            if (!open || !reader.open()) {
                bus.send(message.createErrorReply(errorName(ControlFailure::failed),
                                                  u"The request history cannot be read"_s));
                return;
            }
            const QList<RecordedRequest> entries = harEntries(reader, link);
            // QSaveFile writes to a temporary file and replaces `path` only on commit, so a failed
            // export leaves any existing file as it was.
            QSaveFile file(path);
            const bool written =
                file.open(QIODevice::WriteOnly) &&
                file.write(HarExport::bytes(
                    entries, [&reader](const StoredBody& body) { return reader.bodyBytes(body); },
                    {true})) >= 0 &&
                file.commit();
            if (!written) {
                bus.send(message.createErrorReply(
                    errorName(ControlFailure::failed),
                    QStringLiteral("Cannot write %1: %2").arg(path, file.errorString())));
                return;
            }
            // The reply carries the number of entries written.
            bus.send(message.createReply(int(entries.size())));
        });
    // The delayed reply carries the answer, so this return value is not sent.
    return 0;
}
