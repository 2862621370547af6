#pragma once

#include "app/ShareLink.h"

#include <QWidget>
#include <functional>

class QLineEdit;
class QPushButton;

// The link's other apps by path prefix: one line per path with its Remove button, and a prefix
// and a port to add one ("/api" to 8000). Everything else still goes to the link's own app.
// Refusals show on the status line.
class PathsView : public QWidget {
public:
    struct Actions {
        std::function<void(const ShareLink&, const QString& prefix, qint64 port)> add;
        std::function<void(const ShareLink&, const QString& prefix)> remove;
    };

    PathsView(const ShareLink& link, Actions actions, QWidget* parent = nullptr);

private:
    // What the fields ask for, when it is a prefix and a port.
    std::optional<std::pair<QString, qint64>> typed() const;

    QLineEdit* prefix_;
    QLineEdit* port_;
    QPushButton* add_;
};
