#pragma once

#include "app/ShareLink.h"

#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

// Sets, changes or removes a link's passphrase, in the panel's own look and naming the link's
// project. Opens with the current passphrase, or with a new one of common words that the user may
// replace by typing another.
class PassphraseView : public QWidget {
public:
    struct Actions {
        std::function<void(const ShareLink&, const QString&)> protect;
        std::function<void(const ShareLink&)> unprotect;
    };

    PassphraseView(const ShareLink& link, const std::optional<QString>& current,
                   const Actions& actions, QWidget* parent = nullptr);
    QString passphrase() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The field's and the main button's colours, from the palette of the moment.
    void restyle();

    QLabel* host_;
    QLabel* intro_;
    QLineEdit* field_;
    QPushButton* set_;
};
