/*
 * Journals every request, faulted or not, then looks for a fault by scope, method and the target's
 * path without its query.
 */
#include "server/localface/LocalControls.h"

std::optional<Fault> LocalControls::inspect(const QString& scope, const HttpRequestHead& head,
                                            const QByteArray& body, const QString& peer) {
    journal.record(scope, head, body, peer);
    const qsizetype query = head.target.indexOf('?');
    return faults.take(scope, QString::fromLatin1(head.method),
                       QString::fromUtf8(query < 0 ? head.target : head.target.left(query)));
}
