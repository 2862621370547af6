#pragma once

#include "history/HistoryReader.h"
#include "history/window/BodySearch.h"
#include "history/window/RequestFilter.h"

#include <QMainWindow>
#include <QTimer>
#include <optional>

class RequestHistory;
class QAction;
class QComboBox;
class QLineEdit;
class QTableView;
class RequestDetail;
class RequestsModel;

// "Requests": every recorded request of every link, newest first, with a filter bar, the
// selected entry in full, and replay, compare and export.
class RequestsWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int refreshIntervalMs = 500;

    // A text search reads at most `searchBudget` bytes of body files.
    explicit RequestsWindow(RequestHistory& history, QWidget* parent = nullptr,
                            qint64 searchBudget = BodySearch::defaultByteBudget);
    ~RequestsWindow() override;

    // Brings the window to the front with the link field of its filter bar set to `host`: that
    // link's requests alone, or every link's when `host` is empty. The rest of the filter stays.
    void openFor(const QString& host);

private:
    QWidget* buildFilterBar();
    void buildActions();
    void applyFilter();
    void addFound(const QList<qint64>& ids);
    qint64 newestId() const;
    void searchNewEntries();
    void searchProgressed();
    // Runs the list's query again, with `filter`, keeping the entry selected.
    void requery(const RequestFilter& filter);
    void showSelected();
    std::optional<RecordedRequest> selected();
    QList<RecordedRequest> selectedAll();
    void replaySelected(bool edit);
    void compareSelected();
    void copyCurl();
    void exportHar(bool all);
    void clearHistory();
    void updateStatus();

    RequestHistory& history_;
    HistoryReader reader_;
    RequestsModel* model_ = nullptr;
    QTableView* table_ = nullptr;
    RequestDetail* detail_ = nullptr;
    BodySearch* search_ = nullptr;
    // The newest entry the search under way, or the last one, looks through.
    qint64 searchingThrough_ = 0;
    qint64 shownId_ = 0;
    QLineEdit* text_ = nullptr;
    QComboBox* method_ = nullptr;
    QComboBox* status_ = nullptr;
    QLineEdit* link_ = nullptr;
    QLineEdit* visitor_ = nullptr;
    QAction* redact_ = nullptr;
    // The link the window was last opened for; while the link field holds exactly its host,
    // other hosts that contain it are left out.
    QString openedHost_;
    QTimer refresh_{this};
};
