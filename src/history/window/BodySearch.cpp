/*
 * Runs a text search over the history on a `std::jthread`. The thread first queries the database
 * in windows of ids, then reads and decodes body files. Found ids and progress go back to this
 * object's thread through `post`, which drops them once `stop` or `start` has raised
 * `generation_`, so results of an earlier search never arrive. Finished workers are removed on the
 * next `start`. Unfinished ones run until they see their stop token and are joined in the
 * destructor.
 */
#include "history/window/BodySearch.h"

#include "history/BodyDecoding.h"
#include "history/HistoryReader.h"
#include "history/HttpHead.h"
#include "history/window/RequestFilter.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QMetaObject>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <functional>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// Ids per query of the database step, so a stop is seen between two of them.
constexpr qint64 idsPerQuery = 4096;
// How often what was found meanwhile goes to the window.
constexpr qint64 reportIntervalMs = 100;

// One side of an entry, request or response: its head, which tells how to decode the body, and its
// body file name, empty when it has none.
struct FileSide {
    QByteArray head;
    QString file;
};

struct FileEntry {
    qint64 id = 0;
    FileSide sides[2];
};

// Only ASCII letters fold, so other text matches only in the same case. The needle is folded the
// same way in `start`.
void foldAscii(QByteArray& bytes) {
    for (char& c : bytes)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
}

// Takes `bytes` by value, so folding leaves the caller's array as it was.
bool holds(QByteArray bytes, const QByteArray& needle) {
    foldAscii(bytes);
    const std::boyer_moore_horspool_searcher searcher(needle.cbegin(), needle.cend());
    return std::search(bytes.cbegin(), bytes.cend(), searcher) != bytes.cend();
}

} // namespace

BodySearch::BodySearch(QString directory, qint64 byteBudget, QObject* parent)
    : QObject(parent), directory_(std::move(directory)), byteBudget_(byteBudget) {}

// The workers' threads are joined here, before what they post to goes.
BodySearch::~BodySearch() {
    stop();
    workers_.clear();
}

void BodySearch::stop() {
    // Raised first, so anything the running worker has already queued is discarded when it
    // arrives.
    ++generation_;
    for (Worker& worker : workers_)
        worker.thread.request_stop();
    progress_.running = false;
}

void BodySearch::start(const QString& text, qint64 afterId, qint64 throughId) {
    stop();
    // Only finished workers are dropped: destroying an unfinished `jthread` would block here until
    // it joins.
    std::erase_if(workers_, [](const Worker& worker) { return worker.done->load(); });
    progress_ = {};
    // Empty text leaves `progress_` cleared, not running, with no thread started.
    if (text.isEmpty())
        return;
    progress_.running = true;
    QByteArray needle = text.toUtf8();
    foldAscii(needle);
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The generation is captured by value at start, and the needle is copied into the thread.
    workers_.push_back({done, std::jthread([this, done, generation = generation_, needle, afterId,
                                            throughId](const std::stop_token& stopToken) {
                            run(stopToken, generation, needle, afterId, throughId);
                            done->store(true);
                        })});
}

template <typename Apply> void BodySearch::post(int generation, Apply apply) {
    QMetaObject::invokeMethod(
        this,
        [this, generation, apply = std::move(apply)]() mutable {
            // Compared on this object's thread, the only one that changes `generation_`.
            if (generation == generation_)
                apply();
        },
        Qt::QueuedConnection);
}

void BodySearch::run(const std::stop_token& stop, int generation, const QByteArray& needle,
                     qint64 afterId, qint64 throughId) {
    // Each worker opens a reader of its own and queries through its database.
    HistoryReader reader(directory_);
    QList<qint64> batch;
    Progress progress{true, false, 0, 0};
    QElapsedTimer sinceReport;
    sinceReport.start();
    // Sends the batch and a copy of `progress`. `std::exchange` empties the batch, so no id is
    // sent twice. Calls within 100 ms of the last report return and keep their ids for the next
    // one.
    const auto report = [&](bool force) {
        if (!force && sinceReport.elapsed() < reportIntervalMs)
            return;
        sinceReport.restart();
        post(generation, [this, ids = std::exchange(batch, {}), progress] {
            progress_ = progress;
            if (!ids.isEmpty())
                Q_EMIT found(ids);
            Q_EMIT progressed();
        });
    };
    // Always forced, so the window gets `running` false together with any remaining ids.
    const auto finish = [&] {
        progress.running = false;
        report(true);
    };
    if (!reader.open()) {
        finish();
        return;
    }

    // The path, the heads and the bodies kept in the database, as the list's own filter reads them.
    QVariantList likeBinds;
    RequestFilter text;
    text.text = QString::fromUtf8(needle);
    const QString condition = text.condition(likeBinds);
    QSqlQuery q(reader.database());
    q.setForwardOnly(true);
    // With afterId 0 and throughId 10000, the windows are (5904, 10000], then (1808, 5904], then
    // (0, 1808], and then `upper` drops below `afterId` and the loop ends.
    for (qint64 upper = throughId; upper > afterId && !stop.stop_requested();
         upper -= idsPerQuery) {
        q.prepare(u"SELECT id FROM requests WHERE id <= ? AND id > ? AND ("_s + condition +
                  u") ORDER BY id DESC"_s);
        q.addBindValue(upper);
        q.addBindValue(std::max(afterId, upper - idsPerQuery));
        for (const QVariant& value : likeBinds)
            q.addBindValue(value);
        // A failed query ends the database step, but the file step still runs.
        if (!q.exec())
            break;
        while (q.next())
            batch.append(q.value(0).toLongLong());
        report(false);
    }

    // The bodies kept in files, newest first. Several entries may share one file.
    std::vector<FileEntry> entries;
    // Every row is loaded before any file is read, so the total in `progress.files` is known from
    // the start.
    q.prepare(u"SELECT id, request_head, request_body_file, response_head, response_body_file"
              u" FROM requests WHERE id <= ? AND id > ? AND (request_body_file IS NOT NULL"
              u" OR response_body_file IS NOT NULL) ORDER BY id DESC"_s);
    q.addBindValue(throughId);
    q.addBindValue(afterId);
    if (q.exec()) {
        while (q.next())
            entries.push_back({q.value(0).toLongLong(),
                               {{q.value(1).toByteArray(), q.value(2).toString()},
                                {q.value(3).toByteArray(), q.value(4).toString()}}});
    }
    q.finish();
    progress.files = qint64(entries.size());
    QHash<QString, bool> seen;
    qint64 budget = byteBudget_;
    for (const FileEntry& entry : entries) {
        // Returns without `finish`: a stop raises the generation, so a report would be dropped
        // anyway.
        if (stop.stop_requested())
            return;
        bool match = false;
        for (const FileSide& side : entry.sides) {
            // Once the request side matched, the response side is not read.
            if (match || side.file.isEmpty())
                continue;
            // A file shared by several entries is read once. Its result serves every entry that
            // names it, with no further cost to the budget.
            if (const auto known = seen.constFind(side.file); known != seen.cend()) {
                match = *known;
                continue;
            }
            QFile file(reader.bodyPath(side.file));
            // A file that cannot be opened is skipped and costs no budget.
            if (!file.open(QIODevice::ReadOnly))
                continue;
            // Checked before reading. The first file that does not fit ends the search with `cut`
            // set, even if smaller, older files would still fit.
            if (file.size() > budget) {
                progress.cut = true;
                finish();
                return;
            }
            budget -= file.size();
            const QByteArray bytes =
                BodyDecoding::decoded(HttpHeads::parse(side.head), file.readAll());
            match = holds(bytes, needle);
            seen.insert(side.file, match);
        }
        if (match)
            batch.append(entry.id);
        // Counted per entry, including entries whose files were skipped or already seen, matching
        // `progress.files`.
        ++progress.filesSearched;
        report(false);
    }
    finish();
}
