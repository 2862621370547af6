/*
 * Makes a throwaway certificate authority and server certificates by running the openssl command
 * in the test's directory, and performs one TLS request against a local server. makeAuthority has
 * to come before issue, because issue signs with the ca.pem and ca.key that makeAuthority leaves
 * in the same directory. Each step returns false when openssl fails, and the tool's merged output
 * goes to standard error. tlsExchange trusts only the certificates it is given, waits for the
 * handshake, sends the request and gathers bytes until the peer closes; status() then reads the
 * code out of those bytes.
 */
#include "TestCertificates.h"

#include "support/Wait.h"

#include <QFile>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslSocket>
#include <cstdio>

// The working directory is dir_, so files the tool writes by relative name, such as the serial
// file made by -CAcreateserial, land beside the certificates. Merged channels let one readAll
// report both output streams. A tool that is missing, hangs past 30 seconds or exits non-zero all
// count as failure.
bool TestCertificates::openssl(const QStringList& args) const {
    QProcess process;
    process.setWorkingDirectory(dir_);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), args);
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
        std::fputs(process.readAll().constData(), stderr);
        return false;
    }
    return true;
}

// Self-signed P-256 authority, valid for two days. -nodes leaves the key unencrypted, so the later
// signing call needs no passphrase.
bool TestCertificates::makeAuthority() {
    return openssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                    QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                    QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                    QStringLiteral("-keyout"), path(QStringLiteral("ca.key")),
                    QStringLiteral("-out"), path(QStringLiteral("ca.pem")), QStringLiteral("-days"),
                    QStringLiteral("2"), QStringLiteral("-subj"),
                    QStringLiteral("/CN=Skerrow test authority")});
}

// names must not be empty, because its first entry becomes the subject's common name. Every name
// also goes into the extensions file: {"edge.test", "b.test"} gives
// "subjectAltName=DNS:edge.test,DNS:b.test". Because of &&, signing never runs when the request
// step fails.
bool TestCertificates::issue(const QString& stem, const QStringList& names,
                             const QString& organization) {
    QStringList alternatives;
    for (const QString& name : names)
        alternatives.append(QStringLiteral("DNS:") + name);
    QFile extensions(path(stem + QStringLiteral(".ext")));
    if (!extensions.open(QIODevice::WriteOnly))
        return false;
    extensions.write("subjectAltName=" + alternatives.join(QLatin1Char(',')).toLatin1() + "\n");
    // Closed before openssl runs, so the whole line is on disk when -extfile reads it.
    extensions.close();
    return openssl({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                    QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                    QStringLiteral("-nodes"), QStringLiteral("-keyout"), key(stem),
                    QStringLiteral("-out"), path(stem + QStringLiteral(".csr")),
                    QStringLiteral("-subj"),
                    QStringLiteral("/O=%1/CN=%2").arg(organization, names.first())}) &&
           openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                    path(stem + QStringLiteral(".csr")), QStringLiteral("-CA"),
                    path(QStringLiteral("ca.pem")), QStringLiteral("-CAkey"),
                    path(QStringLiteral("ca.key")), QStringLiteral("-CAcreateserial"),
                    QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-extfile"),
                    extensions.fileName(), QStringLiteral("-out"), certificate(stem)});
}

// If ca.pem is missing, fromPath gives an empty list, and a client then trusts no certificate at
// all.
QList<QSslCertificate> TestCertificates::authority() const {
    return QSslCertificate::fromPath(path(QStringLiteral("ca.pem")));
}

// For "HTTP/1.1 404 Not Found", mid(9, 3) is "404", which gives 404. Empty bytes from a failed
// handshake give 0, and so does an HTTP/1.0 status line.
int TlsAnswer::status() const {
    if (!bytes.startsWith("HTTP/1.1 "))
        return 0;
    return bytes.mid(9, 3).toInt();
}

TlsAnswer tlsExchange(quint16 port, const QString& serverName, const QByteArray& request,
                      const QList<QSslCertificate>& authority, int timeoutMs) {
    QSslSocket socket;
    QSslConfiguration configuration = socket.sslConfiguration();
    configuration.setCaCertificates(authority);
    socket.setSslConfiguration(configuration);
    // The connection goes to the loopback address, but the certificate is checked against
    // serverName, so test names work without any name lookup.
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port, serverName);
    TlsAnswer answer;
    // Both waits below use this same length, so one call can take up to twice timeoutMs.
    const auto deadline = std::chrono::milliseconds(timeoutMs);
    // The wait ends early if the socket drops to unconnected, as it does after a refused
    // handshake. A timeout or an unencrypted socket both return the empty answer.
    if (!waitUntil(
            [&] {
                return socket.isEncrypted() || socket.state() == QAbstractSocket::UnconnectedState;
            },
            deadline) ||
        !socket.isEncrypted())
        return answer;
    answer.peer = socket.peerCertificate();
    socket.write(request);
    QObject::connect(&socket, &QSslSocket::readyRead, [&] { answer.bytes += socket.readAll(); });
    waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, deadline);
    // Collects anything still buffered when the socket closed that the readyRead handler did not
    // take.
    answer.bytes += socket.readAll();
    return answer;
}
