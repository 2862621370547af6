/*
 * Shows one recorded entry across tabs: a rich-text summary over a Request and a Response tab,
 * each with a head view above a body area, then a Messages tab for upgraded connections and a
 * Timing tab. show fills the summary and heads at once; showSide then has a worker read each body,
 * from its file or its inline bytes, and build a BodyPresentation, and present puts an image on
 * the body stack's second page or hands text to a ChunkedText. bodiesPending_ and the two
 * ChunkedText done states decide when bodiesReady is emitted, and shown_ tells a worker's result
 * whether its entry is still the one shown.
 */
#include "history/window/RequestDetail.h"

#include "history/HistoryReader.h"
#include "history/HttpHead.h"
#include "history/Replay.h"
#include "history/window/BodyPresentation.h"
#include "history/window/ChunkedText.h"
#include "history/window/MessageText.h"
#include "history/window/TimingBar.h"

#include <QDateTime>
#include <QFile>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtConcurrentRun>

using namespace Qt::Literals::StringLiterals;

namespace {

QString sizeText(qint64 bytes) {
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

QPlainTextEdit* monospaceView(QWidget* parent) {
    auto* view = new QPlainTextEdit(parent);
    view->setReadOnly(true);
    view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    return view;
}

} // namespace

RequestDetail::RequestDetail(const HistoryReader& reader, QWidget* parent)
    : QWidget(parent), reader_(reader), summary_(new QLabel(this)), tabs_(new QTabWidget(this)),
      messages_(new QTreeWidget(this)), timing_(new TimingBar(this)),
      timingText_(new QLabel(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    summary_->setWordWrap(true);
    summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(summary_);
    layout->addWidget(tabs_, 1);
    request_ = makeSide(u"Request"_s);
    request_.text->setObjectName(u"requestBody"_s);
    response_ = makeSide(u"Response"_s);
    response_.text->setObjectName(u"responseBody"_s);
    request_.head->setObjectName(u"requestHead"_s);
    messages_->setHeaderLabels({u"Time"_s, u"Direction"_s, u"Type"_s, u"Size"_s, u"Data"_s});
    messages_->setRootIsDecorated(false);
    messages_->header()->setStretchLastSection(true);
    // Messages is added after the two sides, so it sits at index 2, the value of messagesTab;
    // reordering the adds means changing that constant.
    tabs_->addTab(messages_, u"Messages"_s);
    tabs_->setTabVisible(messagesTab, false);
    auto* timingPage = new QWidget(this);
    auto* timingLayout = new QVBoxLayout(timingPage);
    timingLayout->addWidget(timing_);
    timingLayout->addWidget(timingText_);
    timingLayout->addStretch();
    tabs_->addTab(timingPage, u"Timing"_s);
}

// Builds one side: a vertical splitter with the head view on top and, below, the note over a
// stacked widget whose page 0 is the text view and page 1 a scroll area around the image label.
// The returned Side holds plain pointers to widgets owned through their Qt parents.
RequestDetail::Side RequestDetail::makeSide(const QString& title) {
    Side side;
    auto* splitter = new QSplitter(Qt::Vertical, this);
    side.head = monospaceView(splitter);
    auto* bodyBox = new QWidget(splitter);
    auto* bodyLayout = new QVBoxLayout(bodyBox);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    side.note = new QLabel(bodyBox);
    bodyLayout->addWidget(side.note);
    side.body = new QStackedWidget(bodyBox);
    side.text = monospaceView(side.body);
    side.chunks = new ChunkedText(side.text);
    // Either side finishing checks both, so bodiesReady goes out only when the other side's body
    // is also in.
    connect(side.chunks, &ChunkedText::finished, this, [this] {
        if (bodiesShown())
            Q_EMIT bodiesReady();
    });
    auto* scroll = new QScrollArea(side.body);
    side.image = new QLabel(scroll);
    side.image->setAlignment(Qt::AlignCenter);
    scroll->setWidget(side.image);
    scroll->setWidgetResizable(true);
    side.body->addWidget(side.text);
    side.body->addWidget(scroll);
    bodyLayout->addWidget(side.body, 1);
    // Index 1 is bodyBox, so the body gets twice the head's share of the height.
    splitter->setStretchFactor(1, 2);
    tabs_->addTab(splitter, title);
    return side;
}

void RequestDetail::showSide(Side& side, const QByteArray& head, const StoredBody& body) {
    side.head->setPlainText(QString::fromUtf8(head).trimmed());
    side.chunks->clear();
    side.image->clear();
    side.body->setCurrentIndex(0);
    // An empty body with nothing kept needs no worker: the pending count drops at once and present
    // runs with a default-built BodyPresentation, leaving just the size note.
    if (body.kept == 0 && body.bytes.isEmpty()) {
        --bodiesPending_;
        present(side, body, {});
        return;
    }
    side.note->setText(u"Loading the body…"_s);
    // The path is worked out here and the worker gets head, bytes and path by value, so it reads
    // no member of this object.
    const QString path = body.file.isEmpty() ? QString() : reader_.bodyPath(body.file);
    QtConcurrent::run([head, bytes = body.bytes, path] {
        QByteArray kept = bytes;
        if (!path.isEmpty()) {
            QFile file(path);
            // A file that won't open yields empty bytes, not an error.
            kept = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }
        return BodyPresentation::of(HttpHeads::parse(head), kept);
    }).then(this, [this, &side, body, entry = shown_](const BodyPresentation& shown) {
        if (entry != shown_)
            return;
        --bodiesPending_;
        present(side, body, shown);
    });
}

// The note joins the size, a truncation line such as "kept 1024 of 1536 bytes" and the
// presentation's own note with " · ".
void RequestDetail::present(Side& side, const StoredBody& body, const BodyPresentation& shown) {
    QStringList notes;
    if (body.size > 0)
        notes << sizeText(body.size);
    if (body.truncated())
        notes << QStringLiteral("kept %1 of %2 bytes").arg(body.kept).arg(body.size);
    if (!shown.note.isEmpty())
        notes << shown.note;
    side.note->setText(notes.join(u" · "_s));
    // An image is whole once set, so readiness is checked here; a text body is ready only when its
    // ChunkedText emits finished.
    if (shown.kind == BodyPresentation::Kind::image) {
        side.image->setPixmap(QPixmap::fromImage(shown.image));
        side.body->setCurrentIndex(1);
        if (bodiesShown())
            Q_EMIT bodiesReady();
    } else {
        side.body->setCurrentIndex(0);
        side.chunks->setText(shown.text);
    }
}

// A side showing an image counts as done, because showSide cleared its ChunkedText to an empty
// text, whose done() is true.
bool RequestDetail::bodiesShown() const {
    return bodiesPending_ == 0 && request_.chunks->done() && response_.chunks->done();
}

void RequestDetail::show(const RecordedRequest& r) {
    QStringList lines;
    // Method and target are escaped because the summary is read as rich text, with <b> and <br>.
    lines << QStringLiteral("<b>%1 %2</b> → %3 · %4")
                 .arg(r.method.toHtmlEscaped(), r.target.toHtmlEscaped(),
                      r.status ? QString::number(r.status) : u"—"_s, r.ending);
    lines << QStringLiteral("%1 · %2 · from %3 · app port %4")
                 .arg(QDateTime::fromMSecsSinceEpoch(r.acceptedMs).toString(Qt::ISODateWithMs),
                      r.link, r.visitor.isEmpty() ? u"—"_s : r.visitor)
                 .arg(r.appPort);
    if (r.replayOf)
        lines << QStringLiteral("Replay of entry %1").arg(r.replayOf);
    if (r.incomplete)
        lines << u"Capture incomplete: the history fell behind and dropped part of it."_s;
    if (Replay::hasTimestampedSignature(HttpHeads::parse(r.requestHead)))
        lines << u"Signed with a timestamp: the app may reject a replay older than a few "
                 u"minutes."_s;
    summary_->setText(lines.join(u"<br>"_s));
    // Bumping shown_ before the sides start makes any body still on its way for the previous entry
    // stale; each side's present then takes one off the two pending.
    ++shown_;
    bodiesPending_ = 2;
    showSide(request_, r.requestHead, r.requestBody);
    showSide(response_, r.responseHead, r.responseBody);

    messages_->clear();
    for (const WebSocketMessage& m : r.messages) {
        // atUs is in microseconds and shows with one decimal of milliseconds: 2340 reads "+2.3
        // ms".
        messages_->addTopLevelItem(new QTreeWidgetItem(
            {QStringLiteral("+%1 ms").arg(double(m.atUs) / 1000.0, 0, 'f', 1),
             m.fromVisitor ? u"→ app"_s : u"← app"_s, MessageText::opcodeName(m.opcode),
             sizeText(m.size), MessageText::preview(m.opcode, m.payload)}));
    }
    tabs_->setTabVisible(messagesTab, r.upgraded);

    timing_->show(r);
    // A negative timing shows as a dash; 1234 µs reads "1.23 ms".
    const auto ms = [](qint64 us) {
        return us < 0 ? u"—"_s : QStringLiteral("%1 ms").arg(double(us) / 1000.0, 0, 'f', 2);
    };
    timingText_->setText(
        QStringLiteral("head read %1 · app connected %2 · first byte %3 · "
                       "done %4")
            .arg(ms(r.headUs), ms(r.connectedUs), ms(r.firstByteUs), ms(r.doneUs)));
}

void RequestDetail::clear() {
    // Bumping shown_ drops any body still being read; with nothing pending and both views cleared,
    // bodiesShown becomes true.
    ++shown_;
    bodiesPending_ = 0;
    summary_->clear();
    for (Side* side : {&request_, &response_}) {
        side->head->clear();
        side->chunks->clear();
        side->image->clear();
        side->note->clear();
    }
    messages_->clear();
    tabs_->setTabVisible(messagesTab, false);
}
