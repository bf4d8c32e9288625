// Certificates made on the spot for the test server's TLS: self-signed, or issued by a test CA.
#pragma once

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QStringList>

namespace HVC::TestServer {

// A certificate with its private key (EC P-256), valid from a day ago for 30 days. Nothing is
// trusted anywhere: a test that wants the certificate accepted adds it (or its CA) to the
// client's CA list itself, and a test of SSL errors leaves it out.
struct ServerCertificate
{
    QSslCertificate certificate;
    QSslKey key;

    bool isNull() const { return certificate.isNull() || key.isNull(); }

    // For the given host names and IP addresses (subject alternative names); a null issuer makes
    // it self-signed. `isCa` makes a certificate that can sign others.
    static ServerCertificate create(
        const QStringList &hosts = {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")},
        const ServerCertificate *issuer = nullptr, bool isCa = false);
    // The same with a subject of its own: the common name (none when empty) and the
    // organisational unit (none when empty).
    static ServerCertificate createWithSubject(const QStringList &hosts, const ServerCertificate *issuer,
        const QString &commonName, const QString &unit);
    // A server configuration that presents this certificate (and the issuer's, when given).
    QSslConfiguration serverConfiguration(const ServerCertificate *issuer = nullptr) const;

private:
    static ServerCertificate make(const QStringList &hosts, const ServerCertificate *issuer, bool isCa,
        const QString &commonName, const QString &unit);
};

} // namespace HVC::TestServer
