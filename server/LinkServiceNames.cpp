/*
 * Keeps the names installs hold across their links, as random or readable labels stored in
 * state_.names keyed by host, so a name and the link using it share one key. On the public face
 * the host is the label under the domain; on loopback each name opens an edge port of its own and
 * the host comes from that port. Reserving checks the name rules, ownership, clashes and the
 * per-install counts before it stores and saves. Releasing drops the name, ends its live link and
 * closes its port once no link record still uses it.
 */
#include "net/Log.h"
#include "server/LinkService.h"
#include "server/NameRules.h"
#include "server/PublicNames.h"

#include <QDateTime>
#include <algorithm>

namespace {

// HTTP status codes carried in a Refusal for the caller to answer with.
constexpr int statusBadRequest = 400;
constexpr int statusConflict = 409;
constexpr int statusTooMany = 429;
constexpr int statusUnavailable = 503;

} // namespace

// Both tables are keyed by host, so this is two hash lookups.
bool LinkService::hostTaken(const QString& host) const {
    return state_.links.contains(host) || state_.names.contains(host);
}

bool LinkService::isLive(const QString& host) const {
    const auto it = state_.links.constFind(host);
    return it != state_.links.constEnd() && !it->ended;
}

// Scans every install's names; the sort by label gives callers a fixed order, e.g. "ab" before
// "b".
QList<NameRecord> LinkService::namesOf(const QString& installId) const {
    QList<NameRecord> out;
    for (const NameRecord& name : state_.names) {
        if (name.installId == installId)
            out.append(name);
    }
    std::sort(out.begin(), out.end(),
              [](const NameRecord& a, const NameRecord& b) { return a.name < b.name; });
    return out;
}

const NameRecord* LinkService::findName(const QString& name) const {
    // On the public face a name is its host's first label; on loopback it stands beside a port.
    if (isPublic()) {
        // With domain D, the name "shop-demo" is looked up as the host "shop-demo.D".
        const auto it = state_.names.constFind(name + QLatin1Char('.') + options_.domain);
        return it == state_.names.constEnd() ? nullptr : &*it;
    }
    // On loopback the key is the port's host, not the label, so the table is searched label by
    // label and the first match is returned.
    for (const NameRecord& held : state_.names) {
        if (held.name == name)
            return &held;
    }
    return nullptr;
}

std::optional<NameRecord> LinkService::heldName(const QString& installId,
                                                const QString& name) const {
    // A name held by another install reads as not held, so callers cannot tell it from an unknown
    // one.
    const NameRecord* held = findName(name);
    if (!held || held->installId != installId)
        return std::nullopt;
    return *held;
}

std::variant<NameRecord, LinkService::Refusal>
LinkService::reserveName(const QString& installId, const std::optional<QString>& readable) {
    // The install's names fall into two pools: readable ones count against
    // readableNamesPerInstall, the rest against randomNamesPerInstall.
    const QList<NameRecord> held = namesOf(installId);
    const auto readableCount =
        std::count_if(held.cbegin(), held.cend(), [](const NameRecord& n) { return n.readable; });
    NameRecord name;
    name.installId = installId;
    name.readable = readable.has_value();
    name.reservedAtMs = QDateTime::currentMSecsSinceEpoch();
    if (readable) {
        // The shape is checked first, so an ill-formed name gets 400 even when it is also taken.
        if (const auto problem = NameRules::readableProblem(*readable))
            return Refusal{statusBadRequest, *problem};
        // Asking again for a name the install holds returns it before the count check, so with
        // three readable names held, asking for one of them still succeeds.
        if (auto own = heldName(installId, *readable))
            return *own;
        // Also refused when a link already serves that host, even with no name record behind it.
        if (findName(*readable) ||
            (isPublic() && state_.links.contains(*readable + QLatin1Char('.') + options_.domain)))
            return Refusal{statusConflict,
                           QStringLiteral("the name %1 is taken; choose another").arg(*readable)};
        if (readableCount >= NameRules::readableNamesPerInstall)
            return Refusal{statusTooMany,
                           QStringLiteral("this install holds %1 readable names, as many as it "
                                          "may; give one up first")
                               .arg(NameRules::readableNamesPerInstall)};
        name.name = *readable;
    } else {
        // held.size() - readableCount is the random names held; with 50 of them, the 51st is
        // refused with 429.
        if (held.size() - readableCount >= NameRules::randomNamesPerInstall)
            return Refusal{statusTooMany,
                           QStringLiteral("this install holds %1 names, as many as it may; give "
                                          "one up first")
                               .arg(NameRules::randomNamesPerInstall)};
        // Draws again until the label clashes with no held name and, on the public face, with no
        // link or name host.
        do {
            name.name = PublicNames::randomLabel();
        } while (findName(name.name) ||
                 (isPublic() && hostTaken(name.name + QLatin1Char('.') + options_.domain)));
    }
    if (isPublic()) {
        name.host = name.name + QLatin1Char('.') + options_.domain;
    } else {
        // On loopback a name is a port of its own, open while the name is held.
        const std::optional<quint16> edgePort = openEdgePort();
        // Nothing has been stored yet, so this refusal leaves the state unchanged.
        if (!edgePort)
            return Refusal{statusUnavailable, QStringLiteral("no public port available")};
        name.edgePort = *edgePort;
        name.host = PublicEdge::hostFor(*edgePort);
    }
    // Keyed by host, the same key a link on this name uses, which lets releaseName find and end
    // that link.
    state_.names.insert(name.host, name);
    state_.save();
    logLine("links",
            QStringLiteral("reserved %1 (%2) for %3").arg(name.name, name.host, installId));
    return name;
}

bool LinkService::releaseName(const QString& installId, const QString& name) {
    const std::optional<NameRecord> held = heldName(installId, name);
    if (!held)
        return false;
    // The name goes first, then its live link is ended in place; the link record itself stays
    // until the sweep.
    state_.names.remove(held->host);
    if (isLive(held->host)) {
        LinkRecord& link = state_.links[held->host];
        link.ended = true;
        link.endedAtMs = QDateTime::currentMSecsSinceEpoch();
    }
    // An ended link on the port keeps it until the sweep lets the link go.
    if (held->edgePort != 0 && !state_.links.contains(held->host))
        edge_.close(held->edgePort);
    state_.save();
    logLine("links", QStringLiteral("released %1 (%2)").arg(name, held->host));
    return true;
}

// Unlike releaseName, this neither ends links nor saves; it only drops the records and closes
// ports no link record uses.
void LinkService::releaseNamesOf(const QString& installId) {
    for (const NameRecord& name : namesOf(installId)) {
        state_.names.remove(name.host);
        if (name.edgePort != 0 && !state_.links.contains(name.host))
            edge_.close(name.edgePort);
    }
}

// Public hosts are reported as https, loopback ones as plain http.
QJsonObject LinkService::nameJson(const NameRecord& name) const {
    return {{QStringLiteral("name"), name.name},
            {QStringLiteral("host"), name.host},
            {QStringLiteral("readable"), name.readable},
            {QStringLiteral("url"),
             (isPublic() ? QStringLiteral("https://") : QStringLiteral("http://")) + name.host}};
}
