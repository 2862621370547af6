/*
 * Turns command-line words into blocking D-Bus calls on the running app and turns every outcome
 * into an exit code. run picks the command by its first word. Each command checks its own
 * arguments, so most usage errors are reported before the bus is used. It then calls through Call,
 * which writes any failure to err and returns either the reply or an exit code. Commands that take
 * HOST|PORT first fetch the link list and repeat the call for each host of that port. URLs and
 * listings go to out, and notes for a person go to err.
 */
#include "control/CommandLine.h"

#include "app/LinkPaths.h"
#include "control/ControlError.h"
#include "control/ControlNames.h"
#include "control/LinkEntries.h"
#include "control/RequestEntries.h"
#include "router/PathRoutes.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDateTime>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMap>
#include <QSet>
#include <chrono>

using namespace std::chrono_literals;

namespace CommandLine {
namespace {

// A share waits for its link to answer, for a minute at most, after minting it.
constexpr auto linkCallTimeout = 180s;
// The bound for calls that do not wait on a link: listing, paths, protection, the request list and
// opening the panel.
constexpr auto quickCallTimeout = 25s;

// portOf rejects anything above this, and anything below 1.
constexpr qint64 highestPort = 65535;
// The newest entries `requests` lists.
constexpr int listedRequests = 1000;
// A HAR file of a large history takes a while to write.
constexpr auto harCallTimeout = 120s;
// What a desktop session manager adds when it starts the app again at log-in: Qt's own option,
// which the app takes.
const QString sessionOption = QStringLiteral("-session");
// The bus's error for a name that no process owns and no service file can start; Call explains it
// instead of passing on the bus's text.
const QString serviceUnknown = QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown");

// Each failure the app reports by its own error name has one exit code. The return after the
// switch covers a value outside the enumeration, which the switch would otherwise fall out of.
int exitOf(ControlFailure failure) {
    switch (failure) {
    case ControlFailure::portNotRunning:
        return portNotRunning;
    case ControlFailure::notReady:
        return notReady;
    case ControlFailure::busy:
        return busy;
    case ControlFailure::unknownLink:
        return unknownLink;
    case ControlFailure::failed:
        return failed;
    case ControlFailure::notAnswering:
        return notAnswering;
    case ControlFailure::unknownEntry:
        return unknownEntry;
    }
    return failed;
}

// Holds references only, so it must not outlive the bus and stream that run was given; every
// command reaches the app through it.
struct Call {
    const QDBusConnection& bus;
    QTextStream& err;

    // The reply, or the exit code after the error has been written.
    std::variant<QDBusMessage, int> operator()(const QString& interface, const QString& method,
                                               const QVariantList& arguments,
                                               std::chrono::milliseconds timeout) const {
        // Without a bus no call is made; the connection's last error says why.
        if (!bus.isConnected()) {
            err << "skerrow: no session bus: " << bus.lastError().message() << Qt::endl;
            return unreachable;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(ControlNames::service),
                                                           QLatin1String(ControlNames::objectPath),
                                                           interface, method);
        call.setArguments(arguments);
        // Blocks without an event loop. The timeout goes in milliseconds, so linkCallTimeout
        // becomes 180000.
        const QDBusMessage reply = bus.call(call, QDBus::Block, static_cast<int>(timeout.count()));
        if (reply.type() == QDBusMessage::ReplyMessage)
            return reply;
        // Error names the app defines map to their failure, and the app's own message is printed
        // unchanged.
        if (const std::optional<ControlFailure> failure = failureOfErrorName(reply.errorName())) {
            err << "skerrow: " << reply.errorMessage() << Qt::endl;
            return exitOf(*failure);
        }
        // No service file: the bus knows no way to start the app for the command.
        if (reply.errorName() == serviceUnknown) {
            err << "skerrow: the app is not running and the session bus cannot start it; start "
                   "it with 'skerrow' and run the command again"
                << Qt::endl;
            return unreachable;
        }
        // Any other error, such as the call running past its timeout, counts as the app not being
        // reached.
        err << "skerrow: the app could not be reached: " << reply.errorMessage() << Qt::endl;
        return unreachable;
    }
};

QString controlInterface() {
    return QLatin1String(ControlNames::controlInterface);
}

// The whole text must be an integer from 1 to highestPort: "8000" gives 8000, while "8000x", "0"
// and "70000" give nothing.
std::optional<qint64> portOf(const QString& text) {
    bool isNumber = false;
    const qint64 port = text.toLongLong(&isNumber);
    if (!isNumber || port < 1 || port > highestPort)
        return std::nullopt;
    return port;
}

// One line, so the mistake stays in sight; the help is a command away.
int usageError(QTextStream& err, const QString& text) {
    err << "skerrow: " << text << " (see skerrow --help)" << Qt::endl;
    return usage;
}

// Prints the first argument of the reply, a URL.
int printUrl(const std::variant<QDBusMessage, int>& result, QTextStream& out) {
    // An exit code from Call passes through, its error already written; a reply without arguments
    // prints an empty line.
    if (const int* code = std::get_if<int>(&result))
        return *code;
    out << std::get<QDBusMessage>(result).arguments().value(0).toString() << Qt::endl;
    return ok;
}

std::variant<LinkEntries, int> listLinks(const Call& call) {
    const auto result = call(controlInterface(), QStringLiteral("List"), {}, quickCallTimeout);
    if (const int* code = std::get_if<int>(&result))
        return *code;
    // The entry types are registered before qdbus_cast, which needs them to read the first
    // argument as LinkEntries.
    registerLinkEntries();
    const QVariant value = std::get<QDBusMessage>(result).arguments().value(0);
    return qdbus_cast<LinkEntries>(value.value<QDBusArgument>());
}

int list(const Call& call, bool json, QTextStream& out, QTextStream& err) {
    const auto entries = listLinks(call);
    if (const int* code = std::get_if<int>(&entries))
        return *code;
    const LinkEntries& links = std::get<LinkEntries>(entries);
    if (json)
        out << QJsonDocument(linkEntriesJson(links)).toJson(QJsonDocument::Indented);
    else
        out << linkEntriesText(links, QDateTime::currentDateTimeUtc());
    // Flushing out before writing to err keeps the listing ahead of the note when both reach one
    // terminal.
    out.flush();
    // Said to a person only: a script reading the lines sees none, as before.
    if (links.isEmpty() && !json)
        err << "No links are shared" << Qt::endl;
    return ok;
}

// The hosts `target` names: itself, or every link of the port it is.
std::variant<QStringList, int> linkHosts(const Call& call, const QString& target) {
    // Text that is no valid port is taken as a host unchecked, and the app's reply decides. So
    // "70000" is looked up as a host, and "8000" stands for every link on port 8000.
    const std::optional<qint64> port = portOf(target);
    if (!port)
        return QStringList{target};
    const auto entries = listLinks(call);
    if (const int* code = std::get_if<int>(&entries))
        return *code;
    QStringList hosts;
    for (const QVariantMap& entry : std::get<LinkEntries>(entries)) {
        // Entries are compared by their port member, and a host is taken from each match, in the
        // app's order.
        if (entry.value(QStringLiteral("port")).toLongLong() == *port)
            hosts.append(entry.value(QStringLiteral("host")).toString());
    }
    // With no match, no Stop or path call is made at all.
    if (hosts.isEmpty()) {
        call.err << "skerrow: no link on port " << *port << Qt::endl;
        return unknownLink;
    }
    return hosts;
}

int stop(const Call& call, const QString& target) {
    const auto hosts = linkHosts(call, target);
    if (const int* code = std::get_if<int>(&hosts))
        return *code;
    // Hosts are stopped one at a time in list order. The first failure ends the loop, leaving
    // earlier hosts stopped and later ones untouched.
    for (const QString& host : std::get<QStringList>(hosts)) {
        const auto result =
            call(controlInterface(), QStringLiteral("Stop"), {host}, linkCallTimeout);
        if (const int* code = std::get_if<int>(&result))
            return *code;
    }
    return ok;
}

// "/api=8000": a prefix the router takes and a port; the usage error's exit otherwise.
std::variant<QString, int> pathArgument(QTextStream& err, const QString& text) {
    // The text itself is returned, not its parsed parts: share sends it whole, and path add parses
    // it again.
    const auto parsed = LinkPaths::parse(text);
    if (!parsed || !PathRoutes::isValidPrefix(parsed->first))
        return usageError(err, QStringLiteral("a path is PREFIX=PORT with a prefix of whole "
                                              "segments, like /api=8000, not %1")
                                   .arg(text));
    return text;
}

// share PORT [--path PREFIX=PORT]...
int share(const Call& call, const QStringList& rest, QTextStream& out, QTextStream& err) {
    // The port is followed by --path pairs, so a valid count is odd. "share 8000 --path /api=8001"
    // has three words, while "share 8000 --path" has two and is refused.
    const std::optional<qint64> port = rest.isEmpty() ? std::nullopt : portOf(rest[0]);
    if (!port || rest.size() % 2 == 0)
        return usageError(err, QStringLiteral("share takes one port number from 1 to %1, and "
                                              "--path PREFIX=PORT")
                                   .arg(highestPort));
    QStringList paths;
    for (qsizetype i = 1; i < rest.size(); i += 2) {
        // Each word at an odd index must be --path, and the word after it is its value.
        if (rest[i] != QStringLiteral("--path"))
            return usageError(err, QStringLiteral("unknown option: %1").arg(rest[i]));
        const auto path = pathArgument(err, rest[i + 1]);
        if (const int* code = std::get_if<int>(&path))
            return *code;
        paths.append(std::get<QString>(path));
    }
    // Without paths, the plain Share method is called with the port alone.
    if (paths.isEmpty())
        return printUrl(call(controlInterface(), QStringLiteral("Share"), {*port}, linkCallTimeout),
                        out);
    return printUrl(
        call(controlInterface(), QStringLiteral("ShareWithPaths"), {*port, paths}, linkCallTimeout),
        out);
}

// path add HOST|PORT PREFIX=PORT, path remove HOST|PORT PREFIX
int path(const Call& call, const QStringList& rest, QTextStream& out, QTextStream& err) {
    // value(0) yields an empty text when no word follows, which falls into the usage error instead
    // of reading past the list.
    const QString action = rest.value(0);
    const bool adding = action == QStringLiteral("add");
    if ((!adding && action != QStringLiteral("remove")) || rest.size() != 3)
        return usageError(err, QStringLiteral("path takes add HOST|PORT PREFIX=PORT, or remove "
                                              "HOST|PORT PREFIX"));
    // remove sends the prefix as given; add replaces it below with the checked prefix and its port
    // as two arguments.
    QVariantList arguments{rest[2]};
    if (adding) {
        const auto path = pathArgument(err, rest[2]);
        if (const int* code = std::get_if<int>(&path))
            return *code;
        const auto parsed = LinkPaths::parse(rest[2]);
        arguments = {parsed->first, parsed->second};
    }
    const auto hosts = linkHosts(call, rest[1]);
    if (const int* code = std::get_if<int>(&hosts))
        return *code;
    // linkHosts returns at least one host on success, so this starting value is always replaced;
    // the URL printed is the reply for the last host.
    std::variant<QDBusMessage, int> result = ok;
    for (const QString& host : std::get<QStringList>(hosts)) {
        result = call(controlInterface(),
                      adding ? QStringLiteral("AddPath") : QStringLiteral("RemovePath"),
                      QVariantList{host} + arguments, quickCallTimeout);
        if (const int* code = std::get_if<int>(&result))
            return *code;
    }
    return printUrl(result, out);
}

QString requestsInterface() {
    return QLatin1String(ControlNames::requestsInterface);
}

// `--name VALUE` pairs after the command's own words; absent after a usage error.
struct Options {
    QStringList words;
    QMap<QString, QString> values;
    QSet<QString> flags;
};
// A valued option takes the next word whatever it is, and a repeated one keeps its last value. A
// word starting with '-' that is not a known option is refused, except "-" alone. For {"--link",
// "h", "--json"} with both known, values holds --link as h and flags holds --json.
std::optional<Options> optionsOf(const QStringList& rest, const QStringList& valued,
                                 const QStringList& flags) {
    Options options;
    for (qsizetype i = 0; i < rest.size(); ++i) {
        const QString& arg = rest[i];
        if (valued.contains(arg)) {
            // A valued option at the very end has no value, which is a usage error.
            if (i + 1 >= rest.size())
                return std::nullopt;
            options.values.insert(arg, rest[++i]);
        } else if (flags.contains(arg)) {
            options.flags.insert(arg);
        } else if (arg.startsWith(u'-') && arg.size() > 1) {
            return std::nullopt;
        } else {
            options.words.append(arg);
        }
    }
    return options;
}

const QString linkOption = QStringLiteral("--link");
const QString jsonOption = QStringLiteral("--json");
const QString passphraseOption = QStringLiteral("--passphrase");

// Registers the entry types first, for the same reason as listLinks, then reads the reply's first
// argument.
LinkEntries entriesOf(const QDBusMessage& reply) {
    registerLinkEntries();
    return qdbus_cast<LinkEntries>(reply.arguments().value(0).value<QDBusArgument>());
}

int requests(const Call& call, const QStringList& rest, QTextStream& out, QTextStream& err) {
    const auto options = optionsOf(rest, {linkOption}, {jsonOption});
    if (!options || !options->words.isEmpty())
        return usageError(err, QStringLiteral("requests takes only --link HOST and --json"));
    // Without --link the value is an empty text; listedRequests goes along as the count of entries
    // asked for.
    const auto result = call(requestsInterface(), QStringLiteral("List"),
                             {options->values.value(linkOption), listedRequests}, quickCallTimeout);
    if (const int* code = std::get_if<int>(&result))
        return *code;
    const RequestEntries entries = entriesOf(std::get<QDBusMessage>(result));
    if (options->flags.contains(jsonOption))
        out << QJsonDocument(requestEntriesJson(entries)).toJson(QJsonDocument::Indented);
    else
        out << requestEntriesText(entries);
    out.flush();
    // An empty history gets a note on err only in text mode, so JSON output stays just the
    // document.
    if (entries.isEmpty() && !options->flags.contains(jsonOption))
        err << "No requests recorded" << Qt::endl;
    return ok;
}

int replay(const Call& call, const QStringList& rest, QTextStream& out, QTextStream& err) {
    bool isNumber = false;
    // Anything but one word leaves isNumber false. "replay 0", "replay -3" and "replay x" are all
    // usage errors.
    const qint64 id = rest.size() == 1 ? rest[0].toLongLong(&isNumber) : 0;
    if (!isNumber || id < 1)
        return usageError(err, QStringLiteral("replay takes one request id from skerrow requests"));
    const auto result = call(requestsInterface(), QStringLiteral("Replay"), {id}, linkCallTimeout);
    if (const int* code = std::get_if<int>(&result))
        return *code;
    // The reply is a single map, wrapped in a list so that the text formatter of requests prints
    // it.
    const QVariantMap entry = qdbus_cast<QVariantMap>(
        std::get<QDBusMessage>(result).arguments().value(0).value<QDBusArgument>());
    out << requestEntriesText({entry});
    out.flush();
    return ok;
}

int har(const Call& call, const QStringList& rest, QTextStream& err) {
    const auto options = optionsOf(rest, {linkOption}, {});
    if (!options || options->words.size() != 1)
        return usageError(err, QStringLiteral("har takes one file name, and --link HOST"));
    // The app writes the file: it is named for the app, whatever its working folder.
    const QString path = QFileInfo(options->words[0]).absoluteFilePath();
    const auto result = call(requestsInterface(), QStringLiteral("SaveHar"),
                             {options->values.value(linkOption), path}, harCallTimeout);
    if (const int* code = std::get_if<int>(&result))
        return *code;
    // The reply's first argument is the count of requests saved.
    err << "Saved " << std::get<QDBusMessage>(result).arguments().value(0).toInt()
        << " requests to " << path << Qt::endl;
    return ok;
}

int protect(const Call& call, const QStringList& rest, QTextStream& out, QTextStream& err) {
    // Without --passphrase an empty text is sent as the second argument; what is printed is the
    // reply's first argument.
    const auto options = optionsOf(rest, {passphraseOption}, {});
    if (!options || options->words.size() != 1)
        return usageError(err, QStringLiteral("protect takes one host, and --passphrase TEXT"));
    return printUrl(call(controlInterface(), QStringLiteral("Protect"),
                         {options->words[0], options->values.value(passphraseOption)},
                         quickCallTimeout),
                    out);
}

} // namespace

bool isCommand(const QStringList& arguments) {
    // No arguments, or the session manager's option first, start the app instead of running a
    // command.
    return !arguments.isEmpty() && arguments.first() != sessionOption;
}

QString helpText() {
    return QStringLiteral(
        "Usage: skerrow [COMMAND]\n"
        "Shares local web apps on public links. Without a command, starts the tray app.\n"
        "\n"
        "Commands (each starts the app when it is not running):\n"
        "  share PORT [--path PREFIX=PORT]...\n"
        "                     share the app on PORT; prints the link's URL once it answers;\n"
        "                     each --path sends requests under PREFIX (like /api) to the app\n"
        "                     on that port instead\n"
        "  list [--json]      lists the links: URL, port, project, time left, visitors\n"
        "  stop HOST|PORT     stops the link of HOST, or every link of PORT\n"
        "  renew HOST         replaces the link of HOST by a new one; prints its URL\n"
        "  name HOST NAME     moves the link of HOST onto the readable NAME (like shop-demo),\n"
        "                     which its project keeps; prints its URL\n"
        "  path add HOST|PORT PREFIX=PORT\n"
        "                     sends the link's requests under PREFIX to the app on PORT\n"
        "  path remove HOST|PORT PREFIX\n"
        "                     sends them to the link's own app again\n"
        "  protect HOST [--passphrase TEXT]\n"
        "                     lets in only visitors who know the passphrase (a new one of\n"
        "                     common words when none is given); prints it\n"
        "  unprotect HOST     lets every visitor of HOST in again\n"
        "  requests [--link HOST] [--json]\n"
        "                     lists the newest 1000 recorded requests: id, time, status,\n"
        "                     method, link and path\n"
        "  replay ID          sends request ID to its app again; prints the replay's entry\n"
        "  har [--link HOST] FILE\n"
        "                     saves the recorded requests as a HAR file, secrets left out\n"
        "  open               opens the panel\n"
        "  help, --help       shows this text\n"
        "  --version          prints the version\n"
        "\n"
        "Exit status: 0 success, 2 wrong usage, 3 the app could not be reached, 4 no app on\n"
        "the port, 5 not set up yet, 6 another link operation is under way, 7 no such link,\n"
        "8 the link service failed, 9 the link was made but does not answer yet, 10 no such\n"
        "request in the history.\n");
}

// help and --version are answered before any call, so they work without a bus; the Call built here
// uses nothing until it is called.
int run(const QStringList& arguments, const QDBusConnection& bus, QTextStream& out,
        QTextStream& err) {
    const Call call{bus, err};
    const QString command = arguments.value(0);
    const QStringList rest = arguments.mid(1);
    if (command == QStringLiteral("help") || command == QStringLiteral("--help") ||
        command == QStringLiteral("-h")) {
        out << helpText();
        out.flush();
        return ok;
    }
    if (command == QStringLiteral("--version")) {
        out << "skerrow " << SKERROW_VERSION << Qt::endl;
        return ok;
    }
    if (command == QStringLiteral("share"))
        return share(call, rest, out, err);
    if (command == QStringLiteral("path"))
        return path(call, rest, out, err);
    if (command == QStringLiteral("list")) {
        // --json counts only as the sole argument: "list --json --json" or "list -j" is a usage
        // error.
        const bool json = rest == QStringList{QStringLiteral("--json")};
        if (!rest.isEmpty() && !json)
            return usageError(err, QStringLiteral("list takes only --json"));
        return list(call, json, out, err);
    }
    if (command == QStringLiteral("stop")) {
        if (rest.size() != 1)
            return usageError(err, QStringLiteral("stop takes one host or port"));
        return stop(call, rest[0]);
    }
    if (command == QStringLiteral("renew")) {
        if (rest.size() != 1)
            return usageError(err, QStringLiteral("renew takes one host"));
        // renew and name return the new URL through printUrl. Their hosts are sent as given, with
        // no port lookup.
        return printUrl(
            call(controlInterface(), QStringLiteral("Renew"), {rest[0]}, linkCallTimeout), out);
    }
    if (command == QStringLiteral("name")) {
        if (rest.size() != 2)
            return usageError(err, QStringLiteral("name takes one host and one name"));
        return printUrl(
            call(controlInterface(), QStringLiteral("Name"), {rest[0], rest[1]}, linkCallTimeout),
            out);
    }
    if (command == QStringLiteral("requests"))
        return requests(call, rest, out, err);
    if (command == QStringLiteral("replay"))
        return replay(call, rest, out, err);
    if (command == QStringLiteral("har"))
        return har(call, rest, err);
    if (command == QStringLiteral("protect"))
        return protect(call, rest, out, err);
    if (command == QStringLiteral("unprotect")) {
        if (rest.size() != 1)
            return usageError(err, QStringLiteral("unprotect takes one host"));
        // unprotect and open print nothing on success; only the exit code tells.
        const auto result =
            call(controlInterface(), QStringLiteral("Unprotect"), {rest[0]}, quickCallTimeout);
        const int* code = std::get_if<int>(&result);
        return code ? *code : ok;
    }
    if (command == QStringLiteral("open")) {
        if (!rest.isEmpty())
            return usageError(err, QStringLiteral("open takes no arguments"));
        // Activate takes one map of platform data; an empty map is sent.
        const auto result = call(QLatin1String(ControlNames::applicationInterface),
                                 QStringLiteral("Activate"), {QVariantMap()}, quickCallTimeout);
        const int* code = std::get_if<int>(&result);
        return code ? *code : ok;
    }
    // A leading dash is reported as an unknown option, and any other word as an unknown command;
    // an empty first word also gets the command message.
    if (command.startsWith(QLatin1Char('-')))
        return usageError(err, QStringLiteral("unknown option: %1").arg(command));
    return usageError(err, QStringLiteral("unknown command: %1").arg(command));
}

} // namespace CommandLine
