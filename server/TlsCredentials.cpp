/*
 * Builds a TLS server configuration from a PEM certificate chain and a PEM private key. It returns
 * either that configuration or a sentence naming the file that failed.
 */
#include "server/TlsCredentials.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>

std::variant<QSslConfiguration, QString> loadTlsCredentials(const QString& certificatePath,
                                                            const QString& keyPath) {
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(certificatePath);
    // An empty list covers both a missing file and a file with no PEM certificate in it.
    if (chain.isEmpty())
        return QStringLiteral("no PEM certificate in %1").arg(certificatePath);
    QFile keyFile(keyPath);
    if (!keyFile.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read %1: %2").arg(keyPath, keyFile.errorString());
    const QByteArray pem = keyFile.readAll();
    QSslKey key;
    // EC is tried first and RSA second, and the first key that parses is kept. A file with neither
    // leaves the key null.
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Ec, QSsl::Rsa}) {
        key = QSslKey(pem, algorithm);
        if (!key.isNull())
            break;
    }
    if (key.isNull())
        return QStringLiteral("no EC or RSA private key in %1").arg(keyPath);
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setLocalCertificateChain(chain);
    configuration.setPrivateKey(key);
    // VerifyNone: the server asks visitors for no client certificate.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}
