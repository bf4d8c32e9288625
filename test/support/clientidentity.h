// A TLS client certificate issued by a test CA, made with the openssl command as a user would
// make one, with its PKCS#12 bundle (OpenSSL 3's default encryption), for servers that require
// client certificates.
#pragma once

#include "servercertificate.h"

#include <QByteArray>
#include <QSslCertificate>

#include <optional>

namespace TestSupport {

struct ClientIdentity
{
    QSslCertificate certificate;
    QByteArray certificatePem;
    QByteArray keyPem;
    QByteArray pkcs12;
};

// The certificate carries the clientAuth usage and the subject "O=Tolvary Tests, CN=alice";
// the bundle is encrypted with `bundlePassword` and, with `bundleCarriesCa`, holds the CA's
// certificate too. Empty when openssl fails (with a warning).
std::optional<ClientIdentity> makeClientIdentity(const HVC::TestServer::ServerCertificate &ca,
    const QByteArray &bundlePassword, bool bundleCarriesCa = false);

} // namespace TestSupport
