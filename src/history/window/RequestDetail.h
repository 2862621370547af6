#pragma once

#include "history/RecordedRequest.h"
#include "history/window/BodyPresentation.h"

#include <QWidget>

class ChunkedText;
class HistoryReader;
class QLabel;
class QPlainTextEdit;
class QStackedWidget;
class QTabWidget;
class QTreeWidget;
class TimingBar;

// One entry in full: request and response with their heads and bodies, the WebSocket messages
// of an upgraded connection, and the timings.
class RequestDetail : public QWidget {
    Q_OBJECT
public:
    static constexpr int messagesTab = 2;

    RequestDetail(const HistoryReader& reader, QWidget* parent = nullptr);
    // Heads at once; bodies decoded and laid out on a worker, then put in a piece at a time.
    void show(const RecordedRequest& request);
    void clear();
    // Whether both bodies of the entry shown are in their views.
    bool bodiesShown() const;

Q_SIGNALS:
    void bodiesReady();

private:
    struct Side {
        QPlainTextEdit* head = nullptr;
        QLabel* note = nullptr;
        QStackedWidget* body = nullptr;
        QPlainTextEdit* text = nullptr;
        ChunkedText* chunks = nullptr;
        QLabel* image = nullptr;
    };
    Side makeSide(const QString& title);
    void showSide(Side& side, const QByteArray& head, const StoredBody& body);
    void present(Side& side, const StoredBody& body, const BodyPresentation& shown);

    const HistoryReader& reader_;
    QLabel* summary_;
    QTabWidget* tabs_;
    Side request_;
    Side response_;
    QTreeWidget* messages_;
    TimingBar* timing_;
    QLabel* timingText_;
    // Counts the entries shown, so a late body of an earlier one is dropped.
    quint64 shown_ = 0;
    int bodiesPending_ = 0;
};
