/*
 * Turns the command line into service options for one of two modes: the local face on loopback, or
 * the public face when a domain is given, optionally as a node of a cluster. Every option is
 * declared first, then the checks run in order and stop at the first problem, which becomes a
 * message with the help text and exit code 2. Help alone yields its text with exit code 0 and no
 * options. Options of the other mode are refused rather than ignored, and the cluster options come
 * all together or not at all.
 */
#include "server/ServiceOptions.h"

#include "contract/Contract.h"
#include "tunnel-protocol/NodeList.h"

#include <QCommandLineParser>
#include <QDir>
#include <QHostAddress>
#include <QStandardPaths>

namespace {

// Two hours: long enough for a working session, short enough to see links end in daily use.
constexpr double defaultLinkLifetimeSeconds = 2 * 60 * 60;
// How long an ended link keeps answering with the "ended" status before its port is released.
constexpr double defaultEndedGraceSeconds = 60 * 60;

// Uses $XDG_STATE_HOME when it is set and non-empty, otherwise .local/state under the home
// directory, with a fixed file name beneath it.
QString defaultStatePath() {
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/skerrow-link-service/state.json");
}

// Accepts decimal text from 0 to 65535; text that is not a number, empty text or a value such as
// 70000 gives no value, while 0 is accepted and means a port the system picks.
std::optional<quint16> parsePort(const QString& text) {
    bool ok = false;
    const uint value = text.toUInt(&ok);
    if (!ok || value > 65535)
        return std::nullopt;
    return static_cast<quint16>(value);
}

} // namespace

ParsedServiceOptions parseServiceOptions(const QStringList& arguments) {
    // The local ports sit next to each other by default: the API on the contract's port, the test
    // controls one above and the tunnel two above.
    const quint16 api = Contract::localApiPort;
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Link service: the install and links API, a public edge and a tunnel endpoint. By default "
        "on loopback for this machine (one port per link, http://localhost:<port>, plain HTTP) "
        "with test controls; with --domain the public face (TLS, https://<name>.<domain>/). "
        "Prints one line \"skerrow-link-service ports api=N control=N tunnel=N\" (public face: "
        "\"https=N http=N tunnel=N metrics=N\") on standard output once it listens; logs errors, "
        "state changes and a summary of the visitors' requests at most once a minute on standard "
        "error."));
    parser.addHelpOption();
    const QCommandLineOption apiPort(QStringLiteral("api-port"),
                                     QStringLiteral("Port of the REST API (0: any free port)."),
                                     QStringLiteral("port"), QString::number(api));
    const QCommandLineOption controlPort(QStringLiteral("control-port"),
                                         QStringLiteral("Port of the test controls (0: any)."),
                                         QStringLiteral("port"), QString::number(api + 1));
    const QCommandLineOption tunnelPort(
        QStringLiteral("tunnel-port"),
        QStringLiteral("Port the tunnel client connects to (0: any)."), QStringLiteral("port"),
        QString::number(api + 2));
    const QCommandLineOption edgePorts(
        QStringLiteral("edge-ports"),
        QStringLiteral("Range MIN-MAX for the public ports of links (default: any free port)."),
        QStringLiteral("range"));
    const QCommandLineOption lifetime(
        QStringLiteral("link-lifetime"), QStringLiteral("Lifetime of a new link in seconds."),
        QStringLiteral("seconds"), QString::number(defaultLinkLifetimeSeconds));
    const QCommandLineOption grace(
        QStringLiteral("ended-grace"),
        QStringLiteral("Seconds an ended link keeps answering \"x-skerrow-status: ended\"."),
        QStringLiteral("seconds"), QString::number(defaultEndedGraceSeconds));
    const QCommandLineOption state(
        QStringLiteral("state"),
        QStringLiteral("File that keeps installs and links across restarts (default: %1).")
            .arg(defaultStatePath()),
        QStringLiteral("path"), defaultStatePath());
    const QCommandLineOption ephemeral(QStringLiteral("ephemeral"),
                                       QStringLiteral("Keep installs and links in memory only."));
    const QCommandLineOption domain(
        QStringLiteral("domain"),
        QStringLiteral("Serve the public face for this domain: every link is "
                       "https://<name>.<domain>/ and the API https://api.<domain>/ on the HTTPS "
                       "port, plain HTTP redirects to HTTPS, and there are no test controls."),
        QStringLiteral("domain"));
    const QCommandLineOption certificate(
        QStringLiteral("tls-cert"),
        QStringLiteral("PEM certificate chain for *.<domain> (public face; reread on SIGHUP)."),
        QStringLiteral("path"));
    const QCommandLineOption key(QStringLiteral("tls-key"),
                                 QStringLiteral("PEM private key of --tls-cert (public face)."),
                                 QStringLiteral("path"));
    const QCommandLineOption httpsPort(QStringLiteral("https-port"),
                                       QStringLiteral("HTTPS port of the public face."),
                                       QStringLiteral("port"), QStringLiteral("443"));
    const QCommandLineOption httpPort(QStringLiteral("http-port"),
                                      QStringLiteral("Redirecting HTTP port of the public face."),
                                      QStringLiteral("port"), QStringLiteral("80"));
    const QCommandLineOption listen(
        QStringLiteral("listen"),
        QStringLiteral("Address the public face and the tunnel port listen on (default: all)."),
        QStringLiteral("address"));
    const QCommandLineOption tunnelEndpoint(
        QStringLiteral("tunnel-endpoint"),
        QStringLiteral("host:port that tunnel clients are told to dial (public face; default: "
                       "api.<domain>:<tunnel port>)."),
        QStringLiteral("host:port"));
    const QCommandLineOption metricsPort(
        QStringLiteral("metrics-port"),
        QStringLiteral("Loopback port for /metrics (Prometheus text) and /healthz (public face)."),
        QStringLiteral("port"));
    const QCommandLineOption accessLog(
        QStringLiteral("access-log"),
        QStringLiteral("Log a line per visitor request: link, method, status, bytes, duration."));
    const QCommandLineOption accessLogAddresses(
        QStringLiteral("access-log-addresses"),
        QStringLiteral("With --access-log: add the visitor's address to each line."));
    const QCommandLineOption database(
        QStringLiteral("database"),
        QStringLiteral("A node of a cluster: the shared state in this PostgreSQL database (libpq "
                       "URL or connection string) instead of --state. Goes with --node."),
        QStringLiteral("url"));
    const QCommandLineOption node(QStringLiteral("node"),
                                  QStringLiteral("This node's name in the cluster."),
                                  QStringLiteral("name"));
    const QCommandLineOption nodeEndpoint(
        QStringLiteral("node-endpoint"),
        QStringLiteral("host:port at which tunnel clients reach this very node's tunnel port."),
        QStringLiteral("host:port"));
    const QCommandLineOption peerPort(
        QStringLiteral("peer-port"),
        QStringLiteral("Port for the other nodes' connections (mutual TLS)."),
        QStringLiteral("port"));
    const QCommandLineOption peerEndpoint(
        QStringLiteral("peer-endpoint"),
        QStringLiteral("host:port at which the other nodes reach the peer port; the host must be "
                       "in the node's certificate."),
        QStringLiteral("host:port"));
    const QCommandLineOption peerCert(
        QStringLiteral("peer-cert"),
        QStringLiteral("PEM certificate of this node, signed by the cluster's authority."),
        QStringLiteral("path"));
    const QCommandLineOption peerKey(QStringLiteral("peer-key"),
                                     QStringLiteral("PEM private key of --peer-cert."),
                                     QStringLiteral("path"));
    const QCommandLineOption peerCa(
        QStringLiteral("peer-ca"),
        QStringLiteral("PEM certificate of the cluster's authority: the only one trusted "
                       "between nodes."),
        QStringLiteral("path"));
    // Kept as pointers so one list serves both the refusal in local mode and the all-or-none check
    // for a cluster node below.
    const QList<const QCommandLineOption*> clusterOptions{
        &database, &node, &nodeEndpoint, &peerPort, &peerEndpoint, &peerCert, &peerKey, &peerCa};
    parser.addOptions(
        {database, node, nodeEndpoint, peerPort, peerEndpoint, peerCert, peerKey, peerCa});
    parser.addOptions({accessLog, accessLogAddresses, metricsPort, apiPort, controlPort, tunnelPort,
                       edgePorts, lifetime, grace, state, ephemeral, domain, certificate, key,
                       httpsPort, httpPort, listen, tunnelEndpoint});

    ParsedServiceOptions result;
    // Unknown options or a missing option value end here with exit code 2 and the parser's error
    // above the help text.
    if (!parser.parse(arguments)) {
        result.message = parser.errorText() + QStringLiteral("\n\n") + parser.helpText();
        result.exitCode = 2;
        return result;
    }
    // Help returns a message with exit code 0 and no options, so the caller prints it and stops.
    if (parser.isSet(QStringLiteral("help"))) {
        result.message = parser.helpText();
        return result;
    }
    // Any positional argument is refused, and the message names the first one.
    if (!parser.positionalArguments().isEmpty()) {
        result.message = QStringLiteral("unexpected argument: %1\n\n%2")
                             .arg(parser.positionalArguments().first(), parser.helpText());
        result.exitCode = 2;
        return result;
    }
    // Captures result by reference, fills in the message and code 2 and returns a copy, so each
    // check below can simply return fail(...).
    const auto fail = [&](const QString& what) {
        result.message = what + QStringLiteral("\n\n") + parser.helpText();
        result.exitCode = 2;
        return result;
    };
    ServiceOptions options;
    // The address flag without --access-log is an error rather than quietly doing nothing.
    if (parser.isSet(accessLogAddresses) && !parser.isSet(accessLog))
        return fail(QStringLiteral("--access-log-addresses goes with --access-log"));
    // Neither flag gives off, --access-log alone gives lines without addresses, and both flags
    // give lines with them.
    options.accessLog = !parser.isSet(accessLog) ? ServiceOptions::AccessLog::off
                        : parser.isSet(accessLogAddresses)
                            ? ServiceOptions::AccessLog::withAddresses
                            : ServiceOptions::AccessLog::withoutAddresses;
    // These three always have text, from the command line or from the defaults, so only text that
    // parsePort rejects fails here.
    const auto api_ = parsePort(parser.value(apiPort));
    const auto control_ = parsePort(parser.value(controlPort));
    const auto tunnel_ = parsePort(parser.value(tunnelPort));
    if (!api_ || !control_ || !tunnel_)
        return fail(QStringLiteral("a port must be a number from 0 to 65535"));
    options.apiPort = *api_;
    options.controlPort = *control_;
    options.tunnelPort = *tunnel_;
    if (parser.isSet(edgePorts)) {
        // Tracing the range: "8000-8100" splits into two parts and sets 8000..8100; "8000" has one
        // part and "9000-8000" has MIN above MAX, so both fail; "0-10" fails because MIN must be
        // above 0. Without the option the range stays 0..0.
        const QStringList range = parser.value(edgePorts).split(QLatin1Char('-'));
        const auto low = range.size() == 2 ? parsePort(range[0]) : std::nullopt;
        const auto high = range.size() == 2 ? parsePort(range[1]) : std::nullopt;
        if (!low || !high || *low == 0 || *low > *high)
            return fail(QStringLiteral("--edge-ports wants MIN-MAX with 0 < MIN <= MAX"));
        options.edgePortMin = *low;
        options.edgePortMax = *high;
    }
    bool ok = false;
    // Text that does not parse, zero and negative numbers are refused; a fraction such as 0.5
    // passes.
    options.linkLifetimeSeconds = parser.value(lifetime).toDouble(&ok);
    if (!ok || options.linkLifetimeSeconds <= 0)
        return fail(QStringLiteral("--link-lifetime wants a positive number of seconds"));
    options.endedGraceSeconds = parser.value(grace).toDouble(&ok);
    if (!ok || options.endedGraceSeconds < 0)
        return fail(QStringLiteral("--ended-grace wants a number of seconds, 0 or more"));
    // value(state) falls back to the default path, so statePath is empty only with --ephemeral,
    // which then wins over any --state given.
    if (!parser.isSet(ephemeral))
        options.statePath = parser.value(state);
    // Without a domain this is the local face: any public-face or cluster option given is an
    // error, and otherwise the options return at once with the public fields at their defaults.
    if (!parser.isSet(domain)) {
        QList<const QCommandLineOption*> publicOptions{
            &certificate, &key, &httpsPort, &httpPort, &listen, &tunnelEndpoint, &metricsPort};
        // The cluster options join this list, so a node of a cluster is only possible together
        // with --domain.
        publicOptions += clusterOptions;
        // The error names the option by its first name, as in "--tls-cert belongs to the public
        // face: give --domain too".
        for (const QCommandLineOption* publicOnly : publicOptions) {
            if (parser.isSet(*publicOnly))
                return fail(QStringLiteral("--%1 belongs to the public face: give --domain too")
                                .arg(publicOnly->names().first()));
        }
        result.options = options;
        return result;
    }
    // Lowercased to match the lowercase names hostName produces; only an empty value or a leading
    // dot, as in ".example.org", is refused here.
    options.domain = parser.value(domain).toLower();
    if (options.domain.isEmpty() || options.domain.startsWith(QLatin1Char('.')))
        return fail(QStringLiteral("--domain wants a domain name such as share.example.org"));
    // The test controls can fail, hold up or revoke anything: never on a public machine.
    for (const QCommandLineOption* localOnly : {&controlPort, &apiPort, &edgePorts}) {
        // The tunnel port is not in this list, so it can still be set together with --domain.
        if (parser.isSet(*localOnly))
            return fail(QStringLiteral("--%1 belongs to the local face, not to --domain")
                            .arg(localOnly->names().first()));
    }
    // Only the presence of both paths is checked here; the files are not opened.
    options.tlsCertificatePath = parser.value(certificate);
    options.tlsKeyPath = parser.value(key);
    if (options.tlsCertificatePath.isEmpty() || options.tlsKeyPath.isEmpty())
        return fail(QStringLiteral("the public face needs --tls-cert and --tls-key"));
    const auto https_ = parsePort(parser.value(httpsPort));
    const auto http_ = parsePort(parser.value(httpPort));
    // An unset metrics port becomes 0, meaning no metrics listener, so only a given value that
    // does not parse fails.
    const auto metrics_ =
        parser.isSet(metricsPort) ? parsePort(parser.value(metricsPort)) : quint16{0};
    if (!https_ || !http_ || !metrics_)
        return fail(QStringLiteral("a port must be a number from 0 to 65535"));
    options.metricsPort = *metrics_;
    options.httpsPort = *https_;
    options.httpPort = *http_;
    options.listenAddress = parser.value(listen);
    // Empty means every address; otherwise only a numeric address parses, so a host name such as
    // "localhost" is refused.
    if (!options.listenAddress.isEmpty() && QHostAddress(options.listenAddress).isNull())
        return fail(QStringLiteral("--listen wants a numeric address"));
    options.tunnelEndpoint = parser.value(tunnelEndpoint);
    // A single cluster option given turns on the cluster checks, which then demand all eight.
    const bool anyCluster = std::any_of(clusterOptions.cbegin(), clusterOptions.cend(),
                                        [&parser](const auto* o) { return parser.isSet(*o); });
    if (anyCluster) {
        for (const QCommandLineOption* needed : clusterOptions) {
            if (!parser.isSet(*needed))
                return fail(QStringLiteral("a node of a cluster needs --%1 too")
                                .arg(needed->names().first()));
        }
        // The peer port has no default, so its value is whatever was given, and 0 is accepted as
        // for the other ports.
        const auto peer = parsePort(parser.value(peerPort));
        if (!peer)
            return fail(QStringLiteral("a port must be a number from 0 to 65535"));
        options.databaseUrl = parser.value(database);
        options.nodeName = parser.value(node);
        options.nodeEndpoint = parser.value(nodeEndpoint);
        options.peerPort = *peer;
        options.peerEndpoint = parser.value(peerEndpoint);
        options.peerCertificatePath = parser.value(peerCert);
        options.peerKeyPath = parser.value(peerKey);
        options.peerAuthorityPath = parser.value(peerCa);
        if (options.nodeName.contains(QLatin1Char(' ')) ||
            options.nodeName.contains(QLatin1Char('=')) ||
            options.nodeName.contains(QLatin1Char(',')))
            return fail(QStringLiteral("--node wants a name without spaces, '=' or ','"));
        // If parseEndpoint rejects either endpoint, the whole parse fails with one message
        // covering both options.
        for (const QString* endpoint : {&options.nodeEndpoint, &options.peerEndpoint}) {
            if (!parseEndpoint(*endpoint))
                return fail(QStringLiteral("--node-endpoint and --peer-endpoint want host:port"));
        }
    }
    // Reaching here means the public face passed every check; the cluster fields stay empty when
    // no cluster option was given.
    result.options = options;
    return result;
}
