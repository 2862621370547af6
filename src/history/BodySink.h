#pragma once

#include "history/ContentHash.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <memory>
#include <vector>

// Collects one body as it arrives: in memory while small, in a file beside the database once
// larger, and only counted beyond what a body keeps. Large bodies are named by their hash, so the
// same body sent many times is stored once. In memory it holds the relay's own copies as they
// came, neither joined nor hashed until it must: most bodies never need either.
class BodySink {
public:
    static constexpr qint64 inlineLimit = qint64(64) * 1024;
    // Larger bodies stay in memory up to this size and go to their file only once named: a body
    // already stored (the same page or image served again) is then never written at all.
    static constexpr qint64 memoryLimit = qint64(2) * 1024 * 1024;
    static constexpr qint64 keptLimit = qint64(50) * 1024 * 1024;

    explicit BodySink(QString bodyDirectory);
    ~BodySink();
    BodySink(const BodySink&) = delete;
    BodySink& operator=(const BodySink&) = delete;

    void append(const QByteArray& bytes);
    // Bytes the relay moved that were never copied: counted, not kept.
    void skip(qint64 bytes) { total_ += bytes; }

    qint64 total() const { return total_; }
    qint64 kept() const { return kept_; }
    bool inMemory() const { return !file_ && kept_ <= inlineLimit; }
    // The body while in memory.
    QByteArray inlineBytes() const;
    // Stores a large body under its content name, or finds it stored already; returns that name,
    // or empty when the body is in memory or could not be written (then nothing of it is kept).
    QString finish();

private:
    void hashHeld();
    // Writes what is held to a new file, which stays open for what follows.
    bool spillHeld();
    void write(QByteArrayView bytes);
    // Whether the file at `path` holds exactly the bytes kept here.
    bool storedAt(const QString& path) const;
    // Keeps nothing of a body that could not be written.
    QString abandon();

    QString directory_;
    std::vector<QByteArray> held_;
    std::unique_ptr<QFile> file_;
    ContentHash hash_;
    qint64 total_ = 0;
    qint64 kept_ = 0;
    bool failed_ = false;
};
