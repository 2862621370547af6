#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

// Looks for a text in every entry the history keeps, newest first, on a thread of its own: the
// path, the heads and the small bodies through the database, the bodies kept in files by
// reading them. A search reads at most `byteBudget` of body files, and a new one stops the last.
class BodySearch : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 defaultByteBudget = qint64(512) * 1024 * 1024;

    struct Progress {
        bool running = false;
        // The budget ran out before the oldest body file.
        bool cut = false;
        qint64 filesSearched = 0;
        qint64 files = 0;
    };

    explicit BodySearch(QString directory, qint64 byteBudget = defaultByteBudget,
                        QObject* parent = nullptr);
    ~BodySearch() override;
    BodySearch(const BodySearch&) = delete;
    BodySearch& operator=(const BodySearch&) = delete;

    // Looks for `text` (ASCII letters in either case, as the list's own filter) in the entries
    // after `afterId` up to `throughId`; whatever search ran before stops and its results are not
    // reported.
    void start(const QString& text, qint64 afterId, qint64 throughId);
    // Asks the search under way to end; it is waited for only when this object goes.
    void stop();
    const Progress& progress() const { return progress_; }
    qint64 byteBudget() const { return byteBudget_; }

Q_SIGNALS:
    // Entries that hold the text, in batches as they are found.
    void found(const QList<qint64>& ids);
    void progressed();

private:
    void run(const std::stop_token& stop, int generation, const QByteArray& needle, qint64 afterId,
             qint64 throughId);
    // Runs `apply` on the window's thread, unless another search has started since.
    template <typename Apply> void post(int generation, Apply apply);

    QString directory_;
    qint64 byteBudget_;
    int generation_ = 0;
    Progress progress_;
    struct Worker {
        std::shared_ptr<std::atomic<bool>> done;
        std::jthread thread;
    };
    std::vector<Worker> workers_;
};
