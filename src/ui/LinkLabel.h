#pragma once

#include <QString>

// What a link row calls its link: the project, then the part of the public address that tells
// this link from the others (a loopback address's port, a public name's first label), so that
// rows read "shop · :39883" or "shop · brave-otter-42" instead of a cut host name.
namespace LinkLabel {

QString distinctivePart(const QString& host);
QString of(const QString& project, const QString& host);

} // namespace LinkLabel
