/*
 * Serves the history's requests table to a view as rows, newest first, in pages of page_ rows.
 * setFilter reloads the first page and counts the matches; fetchMore appends older pages as the
 * view scrolls until a short page marks the end; refresh puts newer entries on top. Every read
 * goes through query, which wraps the filter's condition and a range on id, so rows_ always runs
 * from the highest id to the lowest.
 */
#include "history/window/RequestsModel.h"

#include <QDateTime>
#include <QLocale>
#include <QSqlQuery>

using namespace Qt::Literals::StringLiterals;

namespace {

// Short, as the column holds two of them.
QString sizeText(qint64 bytes) {
    // Under 1 KiB the count is exact, e.g. "512 B"; larger sizes use the locale's formatting with
    // one decimal.
    constexpr qint64 kibibyte = 1024;
    if (bytes < kibibyte)
        return QStringLiteral("%1 B").arg(bytes);
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

} // namespace

RequestsModel::RequestsModel(const QSqlDatabase& db, int page, QObject* parent)
    : QAbstractTableModel(parent), db_(db), page_(page) {
    setFilter({});
}

std::vector<RequestsModel::Row>
RequestsModel::query(const QString& range, const QVariantList& rangeBinds, bool newestFirst) const {
    QVariantList binds;
    const QString condition = filter_.condition(binds);
    QSqlQuery q(db_);
    // The filter's values are bound first, then the range's, matching the order of their
    // placeholders; range is SQL given by this class, such as "id > ?".
    q.prepare(
        u"SELECT id, accepted_ms, link, method, target, status, done_us,"
        u" request_body_size, response_body_size, visitor, replay_of FROM requests WHERE ("_s +
        condition + u") AND "_s + range + u" ORDER BY id "_s +
        (newestFirst ? u"DESC"_s : u"ASC"_s) + u" LIMIT "_s + QString::number(page_));
    for (const QVariant& value : binds + rangeBinds)
        q.addBindValue(value);
    std::vector<Row> rows;
    if (!q.exec())
        return rows;
    while (q.next()) {
        rows.push_back({q.value(0).toLongLong(), q.value(1).toLongLong(), q.value(2).toString(),
                        q.value(3).toString(), q.value(4).toString(), q.value(5).toInt(),
                        q.value(6).toLongLong(), q.value(7).toLongLong(), q.value(8).toLongLong(),
                        q.value(9).toString(), q.value(10).toLongLong()});
    }
    return rows;
}

void RequestsModel::setFilter(const RequestFilter& filter) {
    beginResetModel();
    filter_ = filter;
    rows_ = query(u"1"_s, {}, true);
    // A first page shorter than page_ holds every match, so its length is the count and the COUNT
    // query is skipped: with a page of 256, 40 rows give matching_ 40.
    exhausted_ = std::ssize(rows_) < page_;
    matching_ = std::ssize(rows_);
    if (!exhausted_) {
        QVariantList binds;
        QSqlQuery q(db_);
        q.prepare(u"SELECT COUNT(*) FROM requests WHERE "_s + filter_.condition(binds));
        for (const QVariant& value : binds)
            q.addBindValue(value);
        if (q.exec() && q.next())
            matching_ = q.value(0).toLongLong();
    }
    endResetModel();
}

void RequestsModel::refresh() {
    // Entries evicted or cleared meanwhile: start over.
    if (!rows_.empty()) {
        QSqlQuery q(db_);
        q.prepare(u"SELECT COUNT(*) FROM requests WHERE id = ?"_s);
        // Only the oldest loaded row, the last in rows_, is looked up; if it no longer exists the
        // model reloads through setFilter. A failed query leaves the rows as they are.
        q.addBindValue(rows_.back().id);
        if (q.exec() && q.next() && q.value(0).toLongLong() == 0) {
            setFilter(filter_);
            return;
        }
    }
    // Oldest first, a page at a time, so a burst larger than a page leaves no gap.
    for (;;) {
        // The top row holds the highest loaded id; an empty list starts from 0.
        const qint64 newest = rows_.empty() ? 0 : rows_.front().id;
        const std::vector<Row> fresh = query(u"id > ?"_s, {newest}, false);
        if (fresh.empty())
            return;
        beginInsertRows({}, 0, int(fresh.size()) - 1);
        // fresh is ascending, so it goes in reversed to keep rows_ descending: ids 11, 12, 13 land
        // as 13, 12, 11 above the old top 10.
        rows_.insert(rows_.begin(), fresh.rbegin(), fresh.rend());
        // The new rows already passed the filter, so the count grows by exactly their number.
        matching_ += std::ssize(fresh);
        endInsertRows();
        // A full page may have more behind it, so the loop asks again from the new top.
        if (std::ssize(fresh) < page_)
            return;
    }
}

qint64 RequestsModel::idAt(int row) const {
    // A row out of range, including -1 from an invalid index, gives 0, which requery reads as no
    // current entry.
    return row >= 0 && row < int(rows_.size()) ? rows_[size_t(row)].id : 0;
}

int RequestsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

int RequestsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Column::columns;
}

QVariant RequestsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(rows_.size()))
        return {};
    const Row& row = rows_[size_t(index.row())];
    if (role == Qt::ToolTipRole && index.column() == sizeColumn)
        return QStringLiteral("Request body %1, response body %2")
            .arg(sizeText(row.sent), sizeText(row.received));
    if (role == Qt::TextAlignmentRole &&
        (index.column() == statusColumn || index.column() == durationColumn ||
         index.column() == sizeColumn))
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case timeColumn:
        return QDateTime::fromMSecsSinceEpoch(row.acceptedMs).toString(u"HH:mm:ss.zzz"_s);
    case linkColumn:
        return row.link;
    case methodColumn:
        // A replay's method carries a ↻ mark.
        return row.replayOf ? row.method + u" ↻"_s : row.method;
    case pathColumn:
        return row.target;
    case statusColumn:
        // Status 0 shows a dash; any other stays a number.
        return row.status ? QVariant(row.status) : QVariant(u"—"_s);
    case durationColumn:
        return row.doneUs < 0 ? u"—"_s
                              : QStringLiteral("%1 ms").arg(double(row.doneUs) / 1000.0, 0, 'f', 1);
    case sizeColumn:
        return sizeText(row.sent) + u" ↑  "_s + sizeText(row.received) + u" ↓"_s;
    case visitorColumn:
        return row.visitor;
    default:
        return {};
    }
}

QVariant RequestsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // Titles follow the Column order; columnCount bounds the section.
    static const char* const titles[] = {"Time",   "Link",     "Method", "Path",
                                         "Status", "Duration", "Size",   "Visitor"};
    return section >= 0 && section < columnCount() ? QString::fromLatin1(titles[section])
                                                   : QVariant();
}

bool RequestsModel::canFetchMore(const QModelIndex& parent) const {
    // An empty list has no oldest id to page back from, so paging waits until refresh or setFilter
    // fills it.
    return !parent.isValid() && !exhausted_ && !rows_.empty();
}

void RequestsModel::fetchMore(const QModelIndex& parent) {
    if (!canFetchMore(parent))
        return;
    std::vector<Row> older = query(u"id < ?"_s, {rows_.back().id}, true);
    // exhausted_ is set before the empty check, so an empty page also ends paging.
    exhausted_ = std::ssize(older) < page_;
    if (older.empty())
        return;
    const int first = int(rows_.size());
    beginInsertRows({}, first, first + int(older.size()) - 1);
    rows_.insert(rows_.end(), older.begin(), older.end());
    endInsertRows();
}
