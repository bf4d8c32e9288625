// Making a client certificate with openssl.
#include "clientidentity.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtDebug>

using HVC::TestServer::ServerCertificate;

namespace TestSupport {

namespace {

    // Issues a client certificate by running the openssl command in a temporary directory that
    // goes when makeClientIdentity returns. The CA's certificate and key are written there first;
    // then three runs make the key and request, sign the request, and pack the bundle, so their
    // order matters: signing needs the request, and packing needs the key and the signed
    // certificate. The results are read back into a ClientIdentity. The bundle password travels in
    // the environment, so the warning that prints a failed run's arguments does not show it.
    bool runOpenssl(const QString &dir, const QStringList &arguments, const QByteArray &bundlePassword = {})
    {
        QProcess openssl;
        openssl.setWorkingDirectory(dir);
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TOLVARY_BUNDLE_PASSWORD"), QString::fromUtf8(bundlePassword));
        openssl.setProcessEnvironment(environment);
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start(QStringLiteral("openssl"), arguments);
        // waitForFinished is also false when openssl could not be started; the exit status and
        // code count only after it has ended.
        if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit
            || openssl.exitCode() != 0) {
            qWarning() << "openssl" << arguments << "failed:" << openssl.readAll();
            return false;
        }
        return true;
    }

    QByteArray readFile(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

} // namespace

std::optional<ClientIdentity> makeClientIdentity(
    const ServerCertificate &ca, const QByteArray &bundlePassword, bool bundleCarriesCa)
{
    QTemporaryDir dir;
    const QString d = dir.path();
    QFile caCert(d + QStringLiteral("/ca.pem"));
    QFile caKey(d + QStringLiteral("/ca.key"));
    QFile extensions(d + QStringLiteral("/client.ext"));
    if (!caCert.open(QIODevice::WriteOnly) || !caKey.open(QIODevice::WriteOnly)
        || !extensions.open(QIODevice::WriteOnly))
        return std::nullopt;
    caCert.write(ca.certificate.toPem());
    caKey.write(ca.key.toPem());
    extensions.write(
        "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=clientAuth\n");
    // Closing writes the buffered data out; openssl, a separate process, could otherwise find
    // empty or partial files.
    caCert.close();
    caKey.close();
    extensions.close();

    QStringList pkcs12Arguments{"pkcs12", "-export", "-inkey", "client.key", "-in", "client.pem", "-out",
        "client.p12", "-passout", "env:TOLVARY_BUNDLE_PASSWORD"};
    if (bundleCarriesCa)
        pkcs12Arguments << QStringLiteral("-certfile") << QStringLiteral("ca.pem");
    // The shift clears the top bit, so the serial stays positive in 64 bits: ffffffffffffffff
    // becomes 7fffffffffffffff. A random number keeps certificates of one CA apart.
    const QString serial = QStringLiteral("0x%1").arg(QRandomGenerator::global()->generate64() >> 1, 0, 16);
    if (!runOpenssl(d,
            {"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                "client.key", "-out", "client.csr", "-subj", "/O=Tolvary Tests/CN=alice"})
        || !runOpenssl(d,
            {"x509", "-req", "-in", "client.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-set_serial", serial,
                "-days", "2", "-extfile", "client.ext", "-out", "client.pem"})
        || !runOpenssl(d, pkcs12Arguments, bundlePassword)) {
        return std::nullopt;
    }

    ClientIdentity identity;
    identity.certificatePem = readFile(d + QStringLiteral("/client.pem"));
    identity.keyPem = readFile(d + QStringLiteral("/client.key"));
    identity.pkcs12 = readFile(d + QStringLiteral("/client.p12"));
    identity.certificate = QSslCertificate(identity.certificatePem, QSsl::Pem);
    // An unreadable file comes back empty from readFile, and an empty PEM gives a null
    // certificate, so all three results are covered.
    if (identity.certificate.isNull() || identity.keyPem.isEmpty() || identity.pkcs12.isEmpty())
        return std::nullopt;
    return identity;
}


} // namespace TestSupport
