#include "history/window/ChunkedText.h"

#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>

ChunkedText::ChunkedText(QPlainTextEdit* view) : QObject(view), view_(view) {
    // Nobody edits a body: an undo record per piece would only cost memory and time.
    view_->document()->setUndoRedoEnabled(false);
    next_.setInterval(0);
    connect(&next_, &QTimer::timeout, this, &ChunkedText::appendPiece);
}

void ChunkedText::setText(QString text) {
    next_.stop();
    text_ = std::move(text);
    at_ = 0;
    view_->clear();
    appendPiece();
}

void ChunkedText::clear() {
    next_.stop();
    text_.clear();
    at_ = 0;
    view_->clear();
}

// A piece ends after a line's end where there is one, so no line is laid out twice.
void ChunkedText::appendPiece() {
    qsizetype end = std::min(text_.size(), at_ + pieceChars);
    if (end < text_.size()) {
        const qsizetype lineEnd = text_.lastIndexOf(u'\n', end - 1);
        if (lineEnd >= at_)
            end = lineEnd + 1;
    }
    QTextCursor cursor(view_->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QStringView(text_).sliced(at_, end - at_).toString());
    at_ = end;
    if (done()) {
        next_.stop();
        text_.clear();
        at_ = 0;
        Q_EMIT finished();
    } else {
        next_.start();
    }
}
