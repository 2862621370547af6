/*
 * Keeps one passphrase per link host and hands the router the list of protected links, each with
 * its passphrase, project and page title. Protecting or unprotecting updates the store first, then
 * rebuilds that list in pushAccess. The cookie key is passed only when that list is non-empty.
 */
#include "app/AppState.h"
#include "platform/Clipboard.h"
#include "router/LinkRouter.h"

std::optional<QString> AppState::passphrase(const ShareLink& link) {
    return passphrases_.of(link.host);
}

void AppState::protect(const ShareLink& link, const QString& passphrase, Handover handover) {
    // Surrounding whitespace is dropped, and a passphrase that is blank after trimming changes
    // nothing.
    const QString trimmed = passphrase.trimmed();
    if (trimmed.isEmpty())
        return;
    passphrases_.set(link.host, trimmed);
    pushAccess();
    // Only the caller handover stops at the changed signal; otherwise the public URL and
    // passphrase go to the clipboard and copiedHost_ is cleared later by a detached task.
    if (handover == Handover::caller) {
        Q_EMIT changed();
        return;
    }
    putOnClipboard(publicURL(link.host) + QStringLiteral("\nPassphrase: ") + trimmed);
    publish(copiedHost_, link.host);
    startDetached(forgetCopied(link.host), "copy");
}

void AppState::unprotect(const ShareLink& link) {
    passphrases_.remove(link.host);
    pushAccess();
    Q_EMIT changed();
}

QString AppState::pageTitle(qint64 port) const {
    for (const PortRow& row : rows_) {
        // The first row on the port that has a title wins; with none the title is empty.
        if (row.port == port && row.title)
            return *row.title;
    }
    return {};
}

void AppState::pushAccess() {
    QList<LinkAccess> access;
    for (const ShareLink& link : links_) {
        if (const std::optional<QString> passphrase = passphrases_.of(link.host))
            access.append(LinkAccess{link.host, *passphrase, link.project, pageTitle(link.port)});
    }
    // No key is made, and no file written, while no link has a passphrase.
    linkRouter().setAccess(access.isEmpty() ? QByteArray() : passphrases_.cookieKey(), access);
}
