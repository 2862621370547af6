/*
 * Collects a body that arrives in pieces and stores it under the hex of its hash. Every byte is
 * counted in total_, but only the first keptLimit bytes are kept. Kept bytes stay in memory within
 * memoryLimit; past that they are hashed and written to a new "incoming-" file. finish names the
 * kept bytes and reuses an identical stored body when one exists. A write failure sets failed_,
 * which stops further writes and makes finish abandon.
 */
#include "history/BodySink.h"

#include <QDir>
#include <QUuid>
#include <cstring>

BodySink::BodySink(QString bodyDirectory) : directory_(std::move(bodyDirectory)) {}

// A body never finished (the writer stopped) leaves no file behind.
BodySink::~BodySink() {
    if (file_)
        file_->remove();
}

void BodySink::append(const QByteArray& bytes) {
    total_ += bytes.size();
    // Example: with 10 bytes of room left, a 25-byte piece keeps its first 10 bytes while total_
    // grows by 25.
    const qint64 room = keptLimit - kept_;
    if (room <= 0 || failed_)
        return;
    const QByteArray kept = room < bytes.size() ? bytes.first(room) : bytes;
    kept_ += kept.size();
    // kept_ already includes this piece, so the piece that crosses memoryLimit is the one that
    // triggers the spill.
    if (!file_ && kept_ <= memoryLimit) {
        held_.push_back(kept);
        return;
    }
    if (!file_) {
        // Held pieces are hashed before spillHeld clears them, which keeps the hash in byte order;
        // nothing is hashed while the body stays in memory.
        hashHeld();
        if (!spillHeld())
            return;
    }
    hash_.addData(kept);
    write(kept);
}

QByteArray BodySink::inlineBytes() const {
    if (held_.size() == 1)
        return held_.front();
    QByteArray joined;
    joined.reserve(kept_);
    for (const QByteArray& piece : held_)
        joined.append(piece);
    return joined;
}

void BodySink::hashHeld() {
    for (const QByteArray& piece : held_)
        hash_.addData(piece);
}

bool BodySink::spillHeld() {
    file_ =
        std::make_unique<QFile>(QDir(directory_)
                                    .filePath(QStringLiteral("incoming-") +
                                              QUuid::createUuid().toString(QUuid::WithoutBraces)));
    // Readable too: a body found stored already is compared with what was written, mapped.
    if (!file_->open(QIODevice::ReadWrite | QIODevice::NewOnly)) {
        file_.reset();
        failed_ = true;
        return false;
    }
    file_->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    for (const QByteArray& piece : held_)
        write(piece);
    held_.clear();
    return true;
}

void BodySink::write(QByteArrayView bytes) {
    if (!failed_ && file_->write(bytes.data(), bytes.size()) != bytes.size())
        failed_ = true;
}

bool BodySink::storedAt(const QString& path) const {
    QFile stored(path);
    if (!stored.open(QIODevice::ReadOnly) || stored.size() != kept_)
        return false;
    const uchar* theirs = stored.map(0, kept_);
    if (!theirs)
        return false;
    if (file_) {
        const uchar* ours = file_->map(0, kept_);
        return ours && std::memcmp(ours, theirs, static_cast<size_t>(kept_)) == 0;
    }
    // In-memory pieces are compared in order against consecutive ranges of the mapping.
    for (const QByteArray& piece : held_) {
        if (std::memcmp(piece.constData(), theirs, static_cast<size_t>(piece.size())) != 0)
            return false;
        theirs += piece.size();
    }
    return true;
}

QString BodySink::finish() {
    if (inMemory())
        return {};
    if (failed_)
        return abandon();
    if (!file_)
        hashHeld();
    QString hashName = QString::fromLatin1(hash_.result().toHex());
    const QDir directory(directory_);
    // A body that never spilled is checked against the stored file before anything is written, so
    // a duplicate costs no disk write.
    if (!file_) {
        if (storedAt(directory.filePath(hashName)))
            return hashName;
        if (!spillHeld())
            return abandon();
    }
    // The file is flushed so that the mapping in storedAt and the rename see every written byte.
    if (failed_ || !file_->flush())
        return abandon();
    // An identical body already stored makes this copy redundant, so it is removed and the
    // existing name returned.
    if (storedAt(directory.filePath(hashName))) {
        file_->remove();
        file_.reset();
        return hashName;
    }
    // Another body under the same name: the hash is fast, not proof against a crafted collision.
    // This one is kept beside it under a name of its own.
    QString name =
        QFile::exists(directory.filePath(hashName))
            ? hashName + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::WithoutBraces)
            : hashName;
    if (!file_->rename(directory.filePath(name)))
        return abandon();
    file_.reset();
    return name;
}

QString BodySink::abandon() {
    if (file_)
        file_->remove();
    file_.reset();
    held_.clear();
    kept_ = 0;
    return {};
}
