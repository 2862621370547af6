/*
 * Keeps the history in SQLite with large bodies in files beside it. open makes the private
 * directories and database, sets WAL mode, creates the schema, removes files no row names,
 * prepares every statement and sums the stored bytes. Between begin and commit, add inserts a
 * request row, counts one reference per body file in `bodies`, inserts its messages and evicts the
 * oldest rows past the cap. commit then deletes files whose references dropped to zero and
 * checkpoints a large WAL. clear empties every table and queues every file for removal.
 */
#include "history/HistoryStore.h"

#include "history/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>
#include <sqlite3.h>
#include <utility>

namespace {

// Past this the WAL is folded back into the database and cut, whatever readers did meanwhile.
constexpr qint64 walCheckpointBytes = qint64(64) * 1024 * 1024;
// What the WAL may keep on disk after a checkpoint.
constexpr qint64 walKeptBytes = qint64(4) * 1024 * 1024;

// stored_bytes per row is what eviction sums; messages go with their request through the cascade
// once foreign keys are on, and `bodies` counts how many rows name each file.
const char* const schema[] = {
    "CREATE TABLE IF NOT EXISTS requests ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, replay_of INTEGER NOT NULL DEFAULT 0,"
    " accepted_ms INTEGER NOT NULL, link TEXT NOT NULL, visitor TEXT NOT NULL,"
    " app_port INTEGER NOT NULL, method TEXT NOT NULL, target TEXT NOT NULL,"
    " version TEXT NOT NULL, status INTEGER NOT NULL,"
    " request_head BLOB NOT NULL, request_body BLOB, request_body_file TEXT,"
    " request_body_size INTEGER NOT NULL, request_body_kept INTEGER NOT NULL,"
    " response_head BLOB NOT NULL, response_body BLOB, response_body_file TEXT,"
    " response_body_size INTEGER NOT NULL, response_body_kept INTEGER NOT NULL,"
    " head_us INTEGER NOT NULL, connected_us INTEGER NOT NULL, first_byte_us INTEGER NOT NULL,"
    " done_us INTEGER NOT NULL, ending TEXT NOT NULL, incomplete INTEGER NOT NULL,"
    " upgraded INTEGER NOT NULL, stored_bytes INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS messages ("
    " request_id INTEGER NOT NULL REFERENCES requests(id) ON DELETE CASCADE,"
    " seq INTEGER NOT NULL, from_visitor INTEGER NOT NULL, opcode INTEGER NOT NULL,"
    " size INTEGER NOT NULL, at_us INTEGER NOT NULL, payload BLOB NOT NULL,"
    " PRIMARY KEY (request_id, seq))",
    "CREATE TABLE IF NOT EXISTS bodies (name TEXT PRIMARY KEY, refs INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS requests_accepted ON requests(accepted_ms)",
};

qint64 storedSize(const RecordedRequest& r) {
    // Heads, kept body bytes and message payloads: 300 and 200 head bytes, 1000 kept and two
    // 50-byte payloads make 1600. A shared body file counts fully for each entry naming it.
    qint64 size =
        r.requestHead.size() + r.responseHead.size() + r.requestBody.kept + r.responseBody.kept;
    for (const WebSocketMessage& m : r.messages)
        size += m.payload.size();
    return size;
}

sqlite3* nativeHandle(const QSqlDatabase& db) {
    const QVariant handle = db.driver()->handle();
    // Null when the driver handle is missing or not a SQLite connection, which makes open fail.
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(handle.constData());
}

// The binders below hand SQLite the caller's bytes without a copy: they outlive the step.
void bindText(sqlite3_stmt* statement, int column, const QString& text) {
    // An empty QString may give a null pointer, which SQLite would bind as NULL; an empty literal
    // keeps the not-null text columns valid.
    if (text.isEmpty()) {
        sqlite3_bind_text(statement, column, "", 0, SQLITE_STATIC);
        return;
    }
    // The length is in bytes, two per UTF-16 unit.
    sqlite3_bind_text16(statement, column, text.utf16(), static_cast<int>(text.size() * 2),
                        SQLITE_STATIC);
}

void bindTextOrNull(sqlite3_stmt* statement, int column, const QString& text) {
    if (text.isEmpty())
        sqlite3_bind_null(statement, column);
    else
        bindText(statement, column, text);
}

// Empty bytes are an empty blob, never null: the heads' columns are not null.
void bindBytes(sqlite3_stmt* statement, int column, const QByteArray& bytes) {
    // A null pointer would bind NULL, so an empty blob is bound as a zero-length zeroblob.
    if (bytes.isEmpty())
        sqlite3_bind_zeroblob(statement, column, 0);
    else
        sqlite3_bind_blob(statement, column, bytes.constData(), static_cast<int>(bytes.size()),
                          SQLITE_STATIC);
}

// A body kept in a file, or none at all, has no inline bytes.
void bindBody(sqlite3_stmt* statement, int column, const StoredBody& body) {
    // Null bytes mean nothing was kept; empty but non-null bytes are stored as an empty blob.
    if (!body.file.isEmpty() || body.bytes.isNull())
        sqlite3_bind_null(statement, column);
    else
        bindBytes(statement, column, body.bytes);
}

QVariant bytes(const QByteArray& value) {
    // A null payload becomes an empty array, since the payload column is not null.
    return value.isNull() ? QVariant(QByteArray("")) : QVariant(value);
}

} // namespace

HistoryStore::HistoryStore(QString directory, qint64 capBytes)
    : directory_(std::move(directory)), capBytes_(capBytes),
      connection_(QStringLiteral("history-writer-") + QUuid::createUuid().toString()) {}

HistoryStore::~HistoryStore() {
    // Every statement is released before the connection closes.
    sqlite3_finalize(insertRequest_);
    addReference_.reset();
    insertMessage_.reset();
    oldest_.reset();
    deleteThrough_.reset();
    releaseReferences_.reset();
    dropUnreferenced_.reset();
    if (db_.isValid()) {
        db_.close();
        // The handle is dropped before removeDatabase so no copy still refers to the connection.
        db_ = QSqlDatabase();
    }
    QSqlDatabase::removeDatabase(connection_);
}

QString HistoryStore::bodyDirectory() const {
    return QDir(directory_).filePath(QString::fromLatin1(bodyFolder));
}

bool HistoryStore::open() {
    // The directories come first, since the database and body files live inside them.
    if (!PrivateFiles::makeDirectory(directory_) || !PrivateFiles::makeDirectory(bodyDirectory()))
        return false;
    const QString path = QDir(directory_).filePath(QString::fromLatin1(databaseName));
    // SQLite gives the WAL and its index the database file's mode.
    if (!PrivateFiles::touch(path))
        return false;
    db_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
    db_.setDatabaseName(path);
    if (!db_.open())
        return false;
    QSqlQuery q(db_);
    // WAL lets readers read while this connection writes.
    q.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    q.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    q.exec(QStringLiteral("PRAGMA foreign_keys=ON"));
    q.exec(QStringLiteral("PRAGMA journal_size_limit=%1").arg(walKeptBytes));
    createSchema();
    removeStrayFiles();
    sqlite3* const native = nativeHandle(db_);
    // The request insert is prepared through SQLite directly so add can bind the entry's bytes
    // without copies; a failure here makes open fail.
    if (native == nullptr ||
        sqlite3_prepare_v3(
            native,
            "INSERT INTO requests (replay_of, accepted_ms, link, visitor, app_port, method, target,"
            " version, status, request_head, request_body, request_body_file, request_body_size,"
            " request_body_kept, response_head, response_body, response_body_file,"
            " response_body_size, response_body_kept, head_us, connected_us, first_byte_us,"
            " done_us, ending, incomplete, upgraded, stored_bytes)"
            " VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
            -1, SQLITE_PREPARE_PERSISTENT, &insertRequest_, nullptr) != SQLITE_OK)
        return false;
    addReference_.emplace(db_);
    addReference_->prepare(QStringLiteral("INSERT INTO bodies (name, refs) VALUES (?, 1)"
                                          " ON CONFLICT(name) DO UPDATE SET refs = refs + 1"));
    insertMessage_.emplace(db_);
    insertMessage_->prepare(QStringLiteral("INSERT INTO messages (request_id, seq, from_visitor,"
                                           " opcode, size, at_us, payload)"
                                           " VALUES (?,?,?,?,?,?,?)"));
    oldest_.emplace(db_);
    // Eviction reads this once from the oldest row forward.
    oldest_->setForwardOnly(true);
    oldest_->prepare(QStringLiteral("SELECT id, stored_bytes, request_body_file,"
                                    " response_body_file FROM requests ORDER BY id"));
    deleteThrough_.emplace(db_);
    deleteThrough_->prepare(QStringLiteral("DELETE FROM requests WHERE id <= ?"));
    releaseReferences_.emplace(db_);
    releaseReferences_->prepare(QStringLiteral("UPDATE bodies SET refs = refs - ? WHERE name = ?"));
    dropUnreferenced_.emplace(db_);
    dropUnreferenced_->prepare(QStringLiteral("DELETE FROM bodies WHERE name = ? AND refs <= 0"));
    q.exec(QStringLiteral("SELECT COALESCE(SUM(stored_bytes), 0) FROM requests"));
    // The running total starts from the rows already stored; COALESCE gives 0 for an empty table.
    storedBytes_ = q.next() ? q.value(0).toLongLong() : 0;
    return true;
}

void HistoryStore::createSchema() {
    QSqlQuery q(db_);
    for (const char* statement : schema)
        q.exec(QString::fromLatin1(statement));
}

// A kill between writing a body file and committing its row, or between committing an eviction
// and deleting its files, leaves a file that no row names: such files go at the next start.
void HistoryStore::removeStrayFiles() {
    QSet<QString> named;
    QSqlQuery q(db_);
    // Only files with a live reference are kept.
    q.exec(QStringLiteral("SELECT name FROM bodies WHERE refs > 0"));
    while (q.next())
        named.insert(q.value(0).toString());
    const QDir dir(bodyDirectory());
    for (const QString& file : dir.entryList(QDir::Files)) {
        if (!named.contains(file))
            QFile::remove(dir.filePath(file));
    }
}

void HistoryStore::begin() {
    db_.transaction();
}

void HistoryStore::commit() {
    db_.commit();
    // Files go only after the commit, so no committed row is left naming a deleted file.
    for (const QString& file : std::as_const(filesToRemove_))
        QFile::remove(QDir(bodyDirectory()).filePath(file));
    filesToRemove_.clear();
    checkpointIfLarge();
}

qint64 HistoryStore::add(const RecordedRequest& r) {
    sqlite3_stmt* const q = insertRequest_;
    const qint64 size = storedSize(r);
    int column = 0;
    const auto integer = [q, &column](qint64 value) { sqlite3_bind_int64(q, ++column, value); };
    integer(r.replayOf);
    integer(r.acceptedMs);
    bindText(q, ++column, r.link);
    bindText(q, ++column, r.visitor);
    integer(r.appPort);
    bindText(q, ++column, r.method);
    bindText(q, ++column, r.target);
    bindText(q, ++column, r.version);
    integer(r.status);
    for (const auto& [head, body] :
         {std::pair{&r.requestHead, &r.requestBody}, std::pair{&r.responseHead, &r.responseBody}}) {
        bindBytes(q, ++column, *head);
        bindBody(q, ++column, *body);
        bindTextOrNull(q, ++column, body->file);
        integer(body->size);
        integer(body->kept);
    }
    integer(r.headUs);
    integer(r.connectedUs);
    integer(r.firstByteUs);
    integer(r.doneUs);
    bindText(q, ++column, r.ending);
    integer(r.incomplete ? 1 : 0);
    integer(r.upgraded ? 1 : 0);
    integer(size);
    const int stepped = sqlite3_step(q);
    sqlite3_reset(q);
    sqlite3_clear_bindings(q);
    if (stepped != SQLITE_DONE)
        return 0;
    // The new row's id, which its messages reference.
    const qint64 id = sqlite3_last_insert_rowid(sqlite3_db_handle(q));
    for (const QString& file : {r.requestBody.file, r.responseBody.file}) {
        if (file.isEmpty())
            continue;
        // A file queued for removal earlier in this batch, after eviction dropped its last
        // reference, is kept when a new entry names it again; the upsert recreates its row with
        // count 1.
        filesToRemove_.removeAll(file);
        addReference_->bindValue(0, file);
        addReference_->exec();
    }
    for (qsizetype i = 0; i < r.messages.size(); ++i) {
        const WebSocketMessage& m = r.messages[i];
        // seq is the message's index within its request.
        const QVariantList row = {id,     i,      m.fromVisitor ? 1 : 0, m.opcode,
                                  m.size, m.atUs, bytes(m.payload)};
        for (int field = 0; field < row.size(); ++field)
            insertMessage_->bindValue(field, row[field]);
        insertMessage_->exec();
    }
    storedBytes_ += size;
    // Eviction runs after every insert, inside the same transaction.
    evictToCap();
    return id;
}

// Deletes the oldest entries until the history fits its cap, in one statement however many they
// are: one large body can make room for thousands of small entries. Their body files go with them
// once the deletion is committed, unless a newer entry holds the same body.
void HistoryStore::evictToCap() {
    if (storedBytes_ <= capBytes_)
        return;
    // For example, a cap of 100 with 130 stored and oldest rows of 20 and 15 sets `through` to the
    // second id, frees 35 and leaves 95.
    qint64 through = 0;
    qint64 freed = 0;
    QHash<QString, int> released;
    oldest_->exec();
    while (storedBytes_ - freed > capBytes_ && oldest_->next()) {
        through = oldest_->value(0).toLongLong();
        freed += oldest_->value(1).toLongLong();
        // Counts per file name: two evicted rows sharing one body release 2 references.
        for (const int column : {2, 3})
            if (const QString file = oldest_->value(column).toString(); !file.isEmpty())
                ++released[file];
    }
    oldest_->finish();
    // Zero means no row was read, so nothing is deleted.
    if (through == 0)
        return;
    deleteThrough_->bindValue(0, through);
    // On failure the total and the references are left unchanged.
    if (!deleteThrough_->exec())
        return;
    storedBytes_ -= freed;
    for (auto it = released.cbegin(); it != released.cend(); ++it) {
        releaseReferences_->bindValue(0, it.value());
        releaseReferences_->bindValue(1, it.key());
        releaseReferences_->exec();
        dropUnreferenced_->bindValue(0, it.key());
        dropUnreferenced_->exec();
        // A deleted row means the count reached zero, so the file is removed after commit.
        if (dropUnreferenced_->numRowsAffected() > 0)
            filesToRemove_.append(it.key());
    }
}

void HistoryStore::clear() {
    // The names are collected before the tables are emptied, inside the same transaction.
    begin();
    QSqlQuery q(db_);
    q.exec(QStringLiteral("SELECT name FROM bodies"));
    while (q.next())
        filesToRemove_.append(q.value(0).toString());
    // Messages are deleted before the requests they reference.
    q.exec(QStringLiteral("DELETE FROM messages"));
    q.exec(QStringLiteral("DELETE FROM requests"));
    q.exec(QStringLiteral("DELETE FROM bodies"));
    storedBytes_ = 0;
    commit();
    // After clearing, the WAL is folded in and cut to zero.
    q.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
}

void HistoryStore::checkpointIfLarge() {
    // SQLite keeps the WAL beside the database under its name plus "-wal".
    const QFileInfo wal(
        QDir(directory_).filePath(QString::fromLatin1(databaseName) + QStringLiteral("-wal")));
    // TRUNCATE folds the WAL into the database and cuts its file to zero length.
    if (wal.exists() && wal.size() > walCheckpointBytes) {
        QSqlQuery q(db_);
        q.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
}
