/*
 * Main window of the request history: a filter bar over a table of entries, a RequestDetail below
 * it once a row is chosen, and toolbar actions for capture, replay, comparison, cURL and HAR
 * export. Filtering goes through RequestFilter into RequestsModel; free text also starts a
 * BodySearch whose found ids land in the reading connection's temporary found_ids table, and the
 * filter's searchedThrough says which ids that table covers. A timer refreshes the list, extends
 * the body search to new entries and updates the status bar.
 */
#include "history/window/RequestsWindow.h"

#include "history/CurlCommand.h"
#include "history/HarExport.h"
#include "history/Replay.h"
#include "history/RequestHistory.h"
#include "history/window/BodyPresentation.h"
#include "history/window/CompareView.h"
#include "history/window/EditReplay.h"
#include "history/window/RequestDetail.h"
#include "history/window/RequestsModel.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QSaveFile>
#include <QSplitter>
#include <QSqlQuery>
#include <QStatusBar>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

// The window's own table of entries a body search found, on its reading connection.
constexpr const char* foundTable = "temp.found_ids";
// Of the window's height, what the list keeps once an entry's detail opens below it.
constexpr int listShare = 45;

// The method box lists these after "Any method"; the chosen text is matched exactly.
const QStringList methods = {u"GET"_s,    u"POST"_s, u"PUT"_s,    u"PATCH"_s,
                             u"DELETE"_s, u"HEAD"_s, u"OPTIONS"_s};

// The response head, a blank line, then the body as BodyPresentation renders it, read through the
// reader on the calling thread, so both texts exist before the comparison dialog opens.
QString responseText(const HistoryReader& reader, const RecordedRequest& r) {
    const BodyPresentation body =
        BodyPresentation::of(HttpHeads::parse(r.responseHead), reader.bodyBytes(r.responseBody));
    return QString::fromUtf8(r.responseHead).trimmed() + u"\n\n"_s + body.text;
}

} // namespace

RequestsWindow::RequestsWindow(RequestHistory& history, QWidget* parent, qint64 searchBudget)
    : QMainWindow(parent), history_(history), reader_(history.directory()),
      search_(new BodySearch(history.directory(), searchBudget, this)) {
    setWindowTitle(u"Requests"_s);
    setObjectName(u"requestsWindow"_s);
    // The writer makes the database on its own thread; it is there by the time anyone opens the
    // window.
    history_.writer().isOpen();
    reader_.open();
    // found_ids is a TEMP table, so in SQLite it lives only on this reading connection and starts
    // empty each time the window is made.
    QSqlQuery(reader_.database())
        .exec(u"CREATE TEMP TABLE IF NOT EXISTS found_ids (id INTEGER PRIMARY KEY)"_s);
    // The model shares the reader's connection, which is how its queries can see the temp table
    // the filter names.
    model_ = new RequestsModel(reader_.database(), RequestsModel::pageSize, this);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->addWidget(buildFilterBar());
    auto* splitter = new QSplitter(Qt::Vertical, central);
    table_ = new QTableView(splitter);
    table_->setModel(model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->verticalHeader()->hide();
    // Rows stand a little taller than one line of text.
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 6);
    table_->horizontalHeader()->setSectionResizeMode(RequestsModel::pathColumn,
                                                     QHeaderView::Stretch);
    for (const int column : {RequestsModel::linkColumn, RequestsModel::sizeColumn})
        table_->horizontalHeader()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    table_->setShowGrid(false);
    table_->setAlternatingRowColors(true);
    detail_ = new RequestDetail(reader_, splitter);
    detail_->setObjectName(u"requestDetail"_s);
    // Nothing selected, nothing to detail: the list takes the window.
    detail_->setVisible(false);
    splitter->setChildrenCollapsible(false);
    layout->addWidget(splitter, 1);
    setCentralWidget(central);
    buildActions();

    // Moving the current row by mouse or keyboard opens that entry's detail.
    connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &RequestsWindow::showSelected);
    connect(search_, &BodySearch::found, this, &RequestsWindow::addFound);
    connect(search_, &BodySearch::progressed, this, &RequestsWindow::searchProgressed);
    // Each tick adds new entries to the list first, then extends the body search, then shows the
    // new counts.
    connect(&refresh_, &QTimer::timeout, this, [this] {
        model_->refresh();
        searchNewEntries();
        updateStatus();
    });
    refresh_.start(refreshIntervalMs);
    updateStatus();
    resize(1200, 800);
}

// The list's queries go before the reader's connection does.
RequestsWindow::~RequestsWindow() {
    table_->setModel(nullptr);
    delete model_;
}

QWidget* RequestsWindow::buildFilterBar() {
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    text_ = new QLineEdit(bar);
    text_->setObjectName(u"searchField"_s);
    text_->setPlaceholderText(u"Search path, headers and bodies"_s);
    text_->setClearButtonEnabled(true);
    method_ = new QComboBox(bar);
    method_->addItem(u"Any method"_s);
    method_->addItems(methods);
    status_ = new QComboBox(bar);
    status_->addItems({u"Any status"_s, u"1xx"_s, u"2xx"_s, u"3xx"_s, u"4xx"_s, u"5xx"_s});
    link_ = new QLineEdit(bar);
    link_->setObjectName(u"linkFilter"_s);
    link_->setPlaceholderText(u"Link"_s);
    link_->setClearButtonEnabled(true);
    visitor_ = new QLineEdit(bar);
    visitor_->setPlaceholderText(u"Visitor"_s);
    visitor_->setClearButtonEnabled(true);
    row->addWidget(text_, 3);
    row->addWidget(method_);
    row->addWidget(status_);
    row->addWidget(link_, 1);
    row->addWidget(visitor_, 1);
    // Every field and box change filters at once, so each keystroke restarts the body search and
    // reloads the first page.
    for (QLineEdit* edit : {text_, link_, visitor_})
        connect(edit, &QLineEdit::textChanged, this, &RequestsWindow::applyFilter);
    for (QComboBox* box : {method_, status_})
        connect(box, &QComboBox::currentIndexChanged, this, &RequestsWindow::applyFilter);
    return bar;
}

void RequestsWindow::buildActions() {
    QToolBar* tools = addToolBar(u"Requests"_s);
    tools->setMovable(false);
    QAction* pause = tools->addAction(u"Pause capture"_s);
    pause->setCheckable(true);
    // The action starts from the queue's current state; toggling it pauses or resumes capture and
    // updates the status.
    pause->setChecked(history_.queue()->paused());
    connect(pause, &QAction::toggled, this, [this](bool on) {
        history_.queue()->setPaused(on);
        updateStatus();
    });
    connect(tools->addAction(u"Clear history"_s), &QAction::triggered, this,
            &RequestsWindow::clearHistory);
    tools->addSeparator();
    connect(tools->addAction(u"Replay"_s), &QAction::triggered, this,
            [this] { replaySelected(false); });
    connect(tools->addAction(u"Edit and replay…"_s), &QAction::triggered, this,
            [this] { replaySelected(true); });
    connect(tools->addAction(u"Compare"_s), &QAction::triggered, this,
            &RequestsWindow::compareSelected);
    tools->addSeparator();
    connect(tools->addAction(u"Copy as cURL"_s), &QAction::triggered, this,
            &RequestsWindow::copyCurl);
    connect(tools->addAction(u"Save selected as HAR…"_s), &QAction::triggered, this,
            [this] { exportHar(false); });
    connect(tools->addAction(u"Save all as HAR…"_s), &QAction::triggered, this,
            [this] { exportHar(true); });
    redact_ = tools->addAction(u"Redact secrets"_s);
    redact_->setCheckable(true);
    // Redaction is on by default and is read each time a HAR is saved.
    redact_->setChecked(true);
    redact_->setToolTip(u"Leave Authorization, Cookie and Set-Cookie out of saved HAR files"_s);
}

void RequestsWindow::applyFilter() {
    RequestFilter filter;
    filter.text = text_->text();
    // Ids an earlier search found are dropped before a new one starts, so they can't match the new
    // text.
    QSqlQuery(reader_.database()).exec(u"DELETE FROM "_s + QString::fromLatin1(foundTable));
    // With text, searchedThrough is the newest id now stored, which is the upper bound handed to
    // the search; without text it stays 0.
    if (!filter.text.isEmpty()) {
        filter.foundTable = QString::fromLatin1(foundTable);
        filter.searchedThrough = newestId();
    }
    search_->start(filter.text, 0, filter.searchedThrough);
    // searchingThrough_ holds the bound the running search covers, so searchProgressed knows what
    // a finished search stands for.
    searchingThrough_ = filter.searchedThrough;
    filter.method = method_->currentIndex() > 0 ? method_->currentText() : QString();
    filter.statusClass = status_->currentIndex();
    filter.link = link_->text();
    // The whole-host match holds only while the link field reads exactly the host the window was
    // opened for; any edit makes it a part match again.
    filter.wholeLink = !openedHost_.isEmpty() && filter.link == openedHost_;
    filter.visitor = visitor_->text();
    model_->setFilter(filter);
    // The shown entry may have left the list, so the detail is emptied and hidden, and shownId_
    // reset so selecting that entry again shows it.
    detail_->clear();
    detail_->setVisible(false);
    shownId_ = 0;
    updateStatus();
}

void RequestsWindow::addFound(const QList<qint64>& ids) {
    QSqlDatabase db = reader_.database();
    // All inserts run in one transaction, and OR IGNORE lets an id found twice go in once; requery
    // then reloads with the same filter, keeping the current entry selected where it can.
    db.transaction();
    QSqlQuery insert(db);
    insert.prepare(u"INSERT OR IGNORE INTO "_s + QString::fromLatin1(foundTable) +
                   u" (id) VALUES (?)"_s);
    for (const qint64 id : ids) {
        insert.addBindValue(id);
        insert.exec();
    }
    db.commit();
    requery(model_->filter());
}

qint64 RequestsWindow::newestId() const {
    QSqlQuery q(reader_.database());
    q.exec(u"SELECT COALESCE(MAX(id), 0) FROM requests"_s);
    // 0 for an empty history or a failed query.
    return q.next() ? q.value(0).toLongLong() : 0;
}

// Entries stored since the search began are in the list by their path, heads and small bodies;
// their body files are searched once the search before has ended.
void RequestsWindow::searchNewEntries() {
    const RequestFilter& filter = model_->filter();
    // Without text or while a search runs there is nothing to start; the next timer tick tries
    // again.
    if (filter.text.isEmpty() || search_->progress().running)
        return;
    const qint64 newest = newestId();
    if (newest <= filter.searchedThrough)
        return;
    // The new search covers from searchedThrough up to the newest id, and searchingThrough_
    // records that bound.
    search_->start(filter.text, filter.searchedThrough, newest);
    searchingThrough_ = newest;
}

// A finished search stands for its entries: the list no longer needs to read their bodies itself.
void RequestsWindow::searchProgressed() {
    const BodySearch::Progress& progress = search_->progress();
    // Only a search that ended without being cut, and covered more than the filter now credits,
    // moves searchedThrough forward to searchingThrough_.
    if (!progress.running && !progress.cut &&
        searchingThrough_ > model_->filter().searchedThrough) {
        RequestFilter filter = model_->filter();
        filter.searchedThrough = searchingThrough_;
        requery(filter);
    }
    updateStatus();
}

void RequestsWindow::requery(const RequestFilter& filter) {
    // The current entry's id is taken before the reset, which invalidates indexes; it is
    // reselected only if it lies in the freshly loaded first page.
    const qint64 current = model_->idAt(table_->currentIndex().row());
    model_->setFilter(filter);
    for (int row = 0; current != 0 && row < model_->rowCount(); ++row) {
        if (model_->idAt(row) == current) {
            table_->selectRow(row);
            break;
        }
    }
}

void RequestsWindow::openFor(const QString& host) {
    // openedHost_ is set first so applyFilter sees the link equal to the host and matches it
    // whole.
    openedHost_ = host;
    // A changed text filters through the field's own signal.
    if (link_->text() == host)
        applyFilter();
    else
        link_->setText(host);
    // Unminimises, shows and brings the window forward.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

std::optional<RecordedRequest> RequestsWindow::selected() {
    const QModelIndex current = table_->currentIndex();
    if (!current.isValid())
        return std::nullopt;
    return reader_.entry(model_->idAt(current.row()));
}

QList<RecordedRequest> RequestsWindow::selectedAll() {
    QList<RecordedRequest> list;
    QModelIndexList rows = table_->selectionModel()->selectedRows();
    // Higher row numbers hold older entries, so this sort lists the oldest selected entry first;
    // entries the reader can't find are left out.
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() > b.row(); });
    for (const QModelIndex& index : rows) {
        if (auto entry = reader_.entry(model_->idAt(index.row())))
            list.append(*entry);
    }
    return list;
}

void RequestsWindow::showSelected() {
    const auto entry = selected();
    // Reselecting the entry already shown does nothing, so a requery that reselects it won't
    // reload its bodies.
    if (!entry || entry->id == shownId_)
        return;
    shownId_ = entry->id;
    if (detail_->isHidden()) {
        detail_->setVisible(true);
        auto* splitter = static_cast<QSplitter*>(detail_->parentWidget());
        const int height = splitter->height();
        // On an 800-pixel splitter, listShare 45 gives 360 to the list and 440 to the detail.
        splitter->setSizes({height * listShare / 100, height - height * listShare / 100});
        // The list just lost room: the selected row stays in sight.
        table_->scrollTo(table_->currentIndex());
    }
    detail_->show(*entry);
}

void RequestsWindow::replaySelected(bool edit) {
    const auto entry = selected();
    if (!entry)
        return;
    QByteArray bytes;
    if (edit) {
        // The dialog starts from the entry and its body bytes; a cancel sends nothing.
        EditReplay dialog(Replay::editable(*entry, reader_.bodyBytes(entry->requestBody)), this);
        if (dialog.exec() != QDialog::Accepted)
            return;
        bytes = Replay::editedBytes(dialog.edited());
    } else {
        // A plain replay needs the original bytes; when there are none the user is told why and
        // nothing is sent.
        const auto original = Replay::originalBytes(*entry, reader_);
        if (!original) {
            QMessageBox::information(this, u"Replay"_s,
                                     u"The request's body was not kept whole, so it cannot be "
                                     u"sent again byte for byte."_s);
            return;
        }
        bytes = *original;
    }
    // The sender is parented to the window and started at once.
    auto* sender = new ReplaySender(*entry, bytes, history_.queue(), this);
    sender->start();
}

void RequestsWindow::compareSelected() {
    const auto entry = selected();
    if (!entry)
        return;
    std::optional<RecordedRequest> original;
    std::optional<RecordedRequest> replay;
    // A replay is compared with the entry it replays; an original with its newest replay, MAX(id)
    // being NULL when it has none.
    if (entry->replayOf) {
        replay = entry;
        original = reader_.entry(entry->replayOf);
    } else {
        original = entry;
        QSqlQuery q(reader_.database());
        q.prepare(u"SELECT MAX(id) FROM requests WHERE replay_of = ?"_s);
        q.addBindValue(entry->id);
        if (q.exec() && q.next() && !q.value(0).isNull())
            replay = reader_.entry(q.value(0).toLongLong());
    }
    // Either side missing, including an original no longer stored, ends with a note instead.
    if (!original || !replay) {
        QMessageBox::information(this, u"Compare"_s,
                                 u"Select a replay, or a request that has been replayed."_s);
        return;
    }
    CompareView view(
        QStringLiteral("Original (entry %1)").arg(original->id), responseText(reader_, *original),
        QStringLiteral("Replay (entry %1)").arg(replay->id), responseText(reader_, *replay), this);
    view.exec();
}

void RequestsWindow::copyCurl() {
    if (const auto entry = selected())
        QApplication::clipboard()->setText(
            CurlCommand::of(*entry, reader_.bodyBytes(entry->requestBody)));
}

void RequestsWindow::exportHar(bool all) {
    QList<RecordedRequest> entries;
    if (all) {
        // All entries are read before the file dialog opens; an empty result returns without
        // asking for a path.
        for (qint64 id : reader_.ids()) {
            if (auto entry = reader_.entry(id))
                entries.append(*entry);
        }
    } else {
        entries = selectedAll();
    }
    if (entries.isEmpty())
        return;
    const QString path = QFileDialog::getSaveFileName(this, u"Save as HAR"_s, u"requests.har"_s,
                                                      u"HAR files (*.har)"_s);
    if (path.isEmpty())
        return;
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves any earlier file in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    // Bodies are read through the reader as the export asks for them; redaction follows the
    // toolbar toggle.
    file.write(HarExport::bytes(entries,
                                [this](const StoredBody& body) { return reader_.bodyBytes(body); },
                                {redact_->isChecked()}));
    file.commit();
}

void RequestsWindow::clearHistory() {
    if (QMessageBox::question(this, u"Clear history"_s,
                              u"Remove every recorded request and its bodies?"_s) !=
        QMessageBox::Yes)
        return;
    // Waits until the writer has cleared, so the refilter reads the emptied table.
    history_.writer().clear().wait();
    applyFilter();
    updateStatus();
}

void RequestsWindow::updateStatus() {
    const qint64 total = reader_.count();
    const RequestFilter& filter = model_->filter();
    // With no field set, only the total is shown.
    const bool filtered = !filter.text.isEmpty() || !filter.method.isEmpty() ||
                          filter.statusClass > 0 || !filter.link.isEmpty() ||
                          !filter.visitor.isEmpty();
    QString text = filtered ? QStringLiteral("%1 of %2 requests").arg(model_->matching()).arg(total)
                            : QStringLiteral("%1 requests").arg(total);
    const BodySearch::Progress& search = search_->progress();
    if (search.running)
        text += QStringLiteral(" · searching large bodies… %1 of %2")
                    .arg(search.filesSearched)
                    .arg(search.files);
    else if (search.cut) {
        // With 10 files and 7 searched, this reads "3 older large bodies not searched".
        const qint64 left = search.files - search.filesSearched;
        text += QStringLiteral(" · search stopped after reading %1 of bodies: %2 older large %3 "
                               "not searched")
                    .arg(QLocale().formattedDataSize(search_->byteBudget(), 0,
                                                     QLocale::DataSizeTraditionalFormat))
                    .arg(left)
                    .arg(left == 1 ? u"body"_s : u"bodies"_s);
    }
    const qint64 dropped = history_.queue()->droppedRequests();
    // Requests the queue could not record are counted only when there are some.
    if (dropped > 0)
        text += QStringLiteral(" · %1 not recorded while the history was behind").arg(dropped);
    if (history_.queue()->paused())
        text += u" · capture paused"_s;
    statusBar()->showMessage(text);
}
