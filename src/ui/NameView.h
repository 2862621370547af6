#pragma once

#include "app/ShareLink.h"

#include <QWidget>
#include <functional>

class QLineEdit;

// Asks for a readable name of the user's own for a link's project (like shop-demo): the link
// moves onto it and the project keeps it. The service's rule and refusals show on the status
// line.
class NameView : public QWidget {
public:
    using Name = std::function<void(const ShareLink&, const QString&)>;

    NameView(const ShareLink& link, const QString& current, Name name, QWidget* parent = nullptr);
    QString name() const;

private:
    QLineEdit* field_;
};
