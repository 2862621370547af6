#pragma once

#include "control/RequestEntries.h"
#include "history/HistoryReader.h"

#include <QCoroTask>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>

class RequestHistory;

// dev.skerrow.Requests1: the request history for scripts. List gives the newest entries, Replay
// sends one to its app again and answers with the replay's own entry once it is stored, SaveHar
// writes entries to a HAR file (with the secrets left out, as the window's default).
class RequestsAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "dev.skerrow.Requests1")
public:
    RequestsAdaptor(QObject* object, RequestHistory& history, QDBusConnection bus);

public Q_SLOTS:
    RequestEntries List(const QString& link, int limit);
    QVariantMap Replay(qint64 id, const QDBusMessage& message);
    int SaveHar(const QString& link, const QString& path, const QDBusMessage& message);

private:
    QCoro::Task<> replay(QDBusMessage message, qint64 id);
    // The history's reader, opened once the writer has made the database.
    HistoryReader& reader();

    RequestHistory& history_;
    QDBusConnection bus_;
    HistoryReader reader_;
    bool opened_ = false;
};
