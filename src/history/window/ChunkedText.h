#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

class QPlainTextEdit;

// Puts a long text into a view a piece per turn of the event loop: the first piece (what the
// view shows first) at once, the rest behind it, so the window answers while a body of
// megabytes goes in.
class ChunkedText : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype pieceChars = qsizetype(16) * 1024;

    explicit ChunkedText(QPlainTextEdit* view);
    void setText(QString text);
    void clear();
    bool done() const { return at_ >= text_.size(); }

Q_SIGNALS:
    void finished();

private:
    void appendPiece();

    QPlainTextEdit* view_;
    QString text_;
    qsizetype at_ = 0;
    QTimer next_;
};
