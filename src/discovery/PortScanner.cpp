/*
 * Turns a listing of listening TCP sockets into at most maxRows rows of local web apps. The
 * listing comes from kernelListenPorts, with process facts read from /proc. When that listing is
 * absent, it comes from lsof instead, with facts from ps and lsof. scanListing keeps the candidate
 * ports that accept a connection and hands each one to buildRow. buildRow fetches the page, names
 * the app and stores the row in rowCache by port. A later scan reuses a cached row only while the
 * same pid holds the port, and selectRows keeps one row per project.
 */
#include "discovery/PortScanner.h"

#include "discovery/KernelListing.h"
#include "discovery/PageProbe.h"
#include "discovery/ProcessFacts.h"
#include "discovery/TextTrim.h"
#include "discovery/ToolRunner.h"
#include "platform/SystemTools.h"

#include <QHash>
#include <algorithm>
#include <array>

namespace PortScanner {
namespace {

// The tunnel client's metrics port and the router's own port.
constexpr std::array<qint64, 2> reservedPorts{20241, 20242};

struct PortName {
    qint64 port;
    const char* name;
};
// Ports named here count as candidates even outside 1024 to 9999. They also name the framework
// when the command line matches no keyword.
constexpr std::array<PortName, 6> defaultPorts{{{5173, "Vite"},
                                                {3000, "Next"},
                                                {4321, "Astro"},
                                                {4000, "Phoenix"},
                                                {8000, "Django"},
                                                {8080, "HTTP"}}};

struct Keyword {
    const char* keyword;
    const char* name;
};
// Searched in this order against the lowered command line, and the first keyword found wins, so a
// line holding both "vite" and "next" gives Vite.
constexpr std::array<Keyword, 11> frameworks{{{"vite", "Vite"},
                                              {"next", "Next"},
                                              {"astro", "Astro"},
                                              {"remix", "Remix"},
                                              {"rails", "Rails"},
                                              {"phoenix", "Phoenix"},
                                              {"django", "Django"},
                                              {"uvicorn", "Uvicorn"},
                                              {"flask", "Flask"},
                                              {"webpack", "Webpack"},
                                              {"nuxt", "Nuxt"}}};

constexpr qint64 lowestCandidatePort = 1024;
constexpr qint64 highestCandidatePort = 9999;
// Joins a name to its framework or title in a label, e.g. "shop" and "Vite" give "shop · Vite".
const QString labelSeparator = QStringLiteral(" \u00B7 ");

// Only the single scan thread uses it, so it needs no lock.
QHash<qint64, PortRow>& rowCache() {
    static QHash<qint64, PortRow> cache;
    return cache;
}

std::optional<QString> defaultPortName(qint64 port) {
    for (const PortName& entry : defaultPorts) {
        if (entry.port == port)
            return QString::fromLatin1(entry.name);
    }
    return std::nullopt;
}

// A decimal integer with an optional sign and digits only.
std::optional<qint64> parseDecimal(QStringView text) {
    // The sign is stripped only for the digit check. The full text, sign included, is what gets
    // converted, so "-5" gives -5, while "", "-" or "5a" give nothing.
    QStringView digits = text;
    if (!digits.isEmpty() && (digits.front() == u'+' || digits.front() == u'-'))
        digits = digits.mid(1);
    // The code-point check below 128 limits digits to 0–9, because QChar::isDigit also accepts the
    // digits of other scripts.
    if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(),
                                         [](QChar c) { return c.isDigit() && c.unicode() < 128; }))
        return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

QString ps(qint64 pid, const char* field) {
    return run(psPath(),
               {QStringLiteral("-p"), QString::number(pid), QStringLiteral("-o"),
                QString::fromLatin1(field)},
               toolTimeout)
        .value_or(QString());
}

// What a row needs to know of its process.
struct Facts {
    QString commandLine;
    QString commandName;
    std::optional<QString> cwdName;
};
using FactsReader = Facts (*)(qint64 pid);

Facts toolFacts(qint64 pid) {
    return {ps(pid, "args="), trimBlanks(ps(pid, "comm=")), cwdBasename(pid)};
}

Facts procFacts(qint64 pid) {
    return {ProcessFacts::commandLine(pid), ProcessFacts::commandName(pid),
            ProcessFacts::cwdBasename(pid)};
}

bool answersTcp(qint64 port) {
    const auto tcpPort = static_cast<quint16>(port);
    return tcpConnect(QStringLiteral("127.0.0.1"), tcpPort, connectTimeoutMs) ||
           tcpConnect(QStringLiteral("::1"), tcpPort, connectTimeoutMs);
}

// Builds the row for one candidate; absent when the port is dropped. `previous` is the cached
// row of the same process, if any.
std::optional<PortRow> buildRow(const Listener& listener, const std::optional<PortRow>& previous,
                                FactsReader readFacts) {
    const auto page = httpGet(listener.port);
    // When the page does not answer, the cached row of the same process is returned unchanged, so
    // an app that misses one fetch keeps its row. With no cached row, the port is dropped.
    if (!page)
        return previous;
    const auto& [base, body] = *page;

    const auto [commandLine, commandName, cwdName] = readFacts(listener.pid);
    // The name falls back in this order: the working-directory basename, the cached row's project,
    // "Docker" for a docker command, the framework, and finally "port".
    std::optional<QString> name = cwdName;
    if (!name && previous)
        name = previous->project();
    std::optional<QString> frameworkName = framework(commandLine, listener.port);
    if (!frameworkName && previous)
        frameworkName = previous->framework;
    const bool isContainer = commandName.toLower().contains(QStringLiteral("docker"));
    if (!name)
        name =
            isContainer ? QStringLiteral("Docker") : frameworkName.value_or(QStringLiteral("port"));
    // "port" with no framework means nothing identified the app, so the row is dropped. A working
    // directory literally named "port" with no framework is dropped as well.
    if (*name == QStringLiteral("port") && !frameworkName)
        return std::nullopt;

    PortRow row;
    row.port = listener.port;
    row.pid = listener.pid;
    row.framework = frameworkName;
    row.title = pageTitle(body);
    row.https = servesHttps(base);
    // Example: directory "shop" and command "node vite" give "shop · Vite". With no framework but
    // a page title "Home", the label is "shop · Home"; with neither, it is just "shop".
    if (frameworkName)
        row.label = *name + labelSeparator + *frameworkName;
    else if (row.title)
        row.label = *name + labelSeparator + *row.title;
    else
        row.label = *name;
    row.icon = favicon(listener.port, base, body);
    rowCache().insert(listener.port, row);
    return row;
}

} // namespace

QList<Listener> parseListenPorts(const QString& output) {
    QList<Listener> listeners;
    qint64 pid = 0;
    QString command;
    // Reads lsof's field output, where each line starts with a field letter: a p line starts a
    // process, c gives its command and n gives each of its addresses. For example, "p42", "cnode"
    // and "n*:5173" give the listener {42, 5173, "node"}. Empty lines are skipped by the split, so
    // every line has a first character.
    for (const QStringView line : QStringView(output).split(u'\n', Qt::SkipEmptyParts)) {
        const QChar code = line.front();
        const QStringView value = line.mid(1);
        if (code == u'p') {
            // An unparsable pid becomes 0, which makes the n lines under it fail the pid check
            // below. The command is cleared so that one process's name does not carry over to the
            // next.
            pid = parseDecimal(value).value_or(0);
            command.clear();
        } else if (code == u'c') {
            command = value.toString();
        } else if (code == u'n') {
            // The last colon splits off the port, so an IPv6 address such as "[::1]:3000" gives
            // 3000.
            const qsizetype colon = value.lastIndexOf(u':');
            if (colon < 0)
                continue;
            const std::optional<qint64> port = parseDecimal(value.mid(colon + 1));
            if (!port || pid < 1 || *port < 1 || *port > 65535)
                continue;
            // A port listed twice, as for a server on both IPv4 and IPv6, keeps only its first
            // listener.
            const bool seen = std::any_of(listeners.cbegin(), listeners.cend(),
                                          [&](const Listener& l) { return l.port == *port; });
            if (!seen)
                listeners.append({pid, *port, command});
        }
    }
    return listeners;
}

std::optional<QList<Listener>> listenPorts() {
    const std::optional<QString> output =
        run(lsofPath(),
            {QStringLiteral("-iTCP"), QStringLiteral("-sTCP:LISTEN"), QStringLiteral("-P"),
             QStringLiteral("-n"), QStringLiteral("-Fpcn")},
            toolTimeout);
    if (!output)
        return std::nullopt;
    return parseListenPorts(*output);
}

std::optional<QString> parseCwdBasename(const QString& output) {
    for (const QStringView line : QStringView(output).split(u'\n', Qt::SkipEmptyParts)) {
        if (line.front() == u'n')
            return ProcessFacts::directoryName(line.mid(1).toString());
    }
    return std::nullopt;
}

std::optional<QString> cwdBasename(qint64 pid) {
    const QString output = run(lsofPath(),
                               {QStringLiteral("-a"), QStringLiteral("-p"), QString::number(pid),
                                QStringLiteral("-d"), QStringLiteral("cwd"), QStringLiteral("-Fn")},
                               toolTimeout)
                               .value_or(QString());
    return parseCwdBasename(output);
}

std::optional<QString> framework(const QString& from, qint64 port) {
    // Matching is by substring on the lowered text. For example, "python manage.py runserver" on
    // port 8000 matches no keyword and falls back to the port's name, Django.
    const QString lowered = from.toLower();
    for (const Keyword& entry : frameworks) {
        if (lowered.contains(QLatin1String(entry.keyword)))
            return QString::fromLatin1(entry.name);
    }
    return defaultPortName(port);
}

bool isCandidatePort(qint64 port) {
    // Example: 8080 is a named default and 5432 lies within 1024 to 9999, so both are candidates;
    // 80 and 27017 are not.
    if (std::find(reservedPorts.begin(), reservedPorts.end(), port) != reservedPorts.end())
        return false;
    return defaultPortName(port).has_value() ||
           (port >= lowestCandidatePort && port <= highestCandidatePort);
}

qint64 score(const PortRow& row) {
    // Example: port 3000 with a framework and no title scores 100 + 70 = 170. Port 5173 with both
    // a framework and a title scores 100 + 10 + 48 = 158, because the port term uses integer
    // division.
    qint64 value = 0;
    if (row.framework)
        value += 100;
    if (row.title)
        value += 10;
    // Lower ports weigh more; from 9901 upward, the port term rounds down to 0.
    if (row.port < 10000)
        value += (10000 - row.port) / 100;
    return value;
}

QList<PortRow> selectRows(const QList<PortRow>& rows) {
    QList<PortRow> kept;
    QHash<QString, qsizetype> indexByProject;
    for (const PortRow& row : rows) {
        const QString project = row.project();
        const auto found = indexByProject.constFind(project);
        // The first row of a project takes a slot. A later row replaces it only with a strictly
        // higher score, so ties keep the earlier row.
        if (found == indexByProject.constEnd()) {
            indexByProject.insert(project, kept.size());
            kept.append(row);
        } else if (score(row) > score(kept[*found])) {
            kept[*found] = row;
        }
    }
    // Rows go highest pid first. The stable sort keeps rows of one pid in their scan order before
    // the list is cut to maxRows.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const PortRow& a, const PortRow& b) { return a.pid > b.pid; });
    if (kept.size() > maxRows)
        kept.resize(maxRows);
    return kept;
}

std::optional<QList<PortRow>> scan() {
    std::optional<ScanResult> scanned = scanWithListing();
    if (!scanned)
        return std::nullopt;
    return std::move(scanned->rows);
}

namespace {

ScanResult scanListing(const QList<Listener>& listing, FactsReader readFacts) {
    QList<PortRow> rows;
    for (const Listener& listener : listing) {
        if (!isCandidatePort(listener.port) || !answersTcp(listener.port))
            continue;
        std::optional<PortRow> previous;
        // The cached row counts only when the same pid still holds the port, so a port taken over
        // by another process starts afresh.
        if (const auto cached = rowCache().constFind(listener.port);
            cached != rowCache().constEnd() && cached->pid == listener.pid)
            previous = *cached;
        if (std::optional<PortRow> row = buildRow(listener, previous, readFacts))
            rows.append(std::move(*row));
    }
    return ScanResult(selectRows(rows), listing);
}

} // namespace

std::optional<ScanResult> scanWithListing() {
    // The kernel listing is paired with /proc facts. When that listing is absent, the whole scan,
    // listing included, comes from the tools.
    if (const std::optional<QList<Listener>> listing = kernelListenPorts())
        return scanListing(*listing, &procFacts);
    return scanWithTools();
}

std::optional<ScanResult> scanWithTools() {
    const std::optional<QList<Listener>> listing = listenPorts();
    if (!listing)
        return std::nullopt;
    return scanListing(*listing, &toolFacts);
}

} // namespace PortScanner
