// Certificates made on the spot for the test server's TLS: self-signed, or issued by a test CA.
#include "servercertificate.h"

#include <QHostAddress>
#include <QLoggingCategory>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

// Builds a key and an X.509 certificate with OpenSSL and hands them to Qt as PEM. Both public
// factories end in make(), which fills in the subject, copies the issuer's name, adds the
// extensions and signs last, since the signature covers all that was set before. A failure there
// gives a null ServerCertificate, so callers check isNull(). serverConfiguration() then turns the
// result into TLS settings for a listening server.
Q_LOGGING_CATEGORY(lcServerCertificate, "brevora.testserver.certificate", QtInfoMsg)

namespace HVC::TestServer {

namespace {
    // Takes the free function as a template argument, so the smart pointers need no stored
    // function pointer. It has to return void: BIO_free_all fits, BIO_free returns an int and does
    // not.
    template <typename T, void (*F)(T *)>
    struct Deleter
    {
        void operator()(T *p) const { F(p); }
    };
    using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
    using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
    using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

    QByteArray bioBytes(BIO *bio)
    {
        char *data = nullptr;
        // The data still belongs to the BIO; the QByteArray copies it before the BIO is freed.
        const long n = BIO_get_mem_data(bio, &data);
        return QByteArray(data, int(n));
    }

    bool addExtension(X509 *cert, X509 *issuer, int nid, const QByteArray &value)
    {
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        // The context lets values refer to the certificates: "hash" is computed from the public
        // key of `cert`, which must be set by then.
        X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
        X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.constData());
        if (!ext)
            return false;
        // X509_add_ext adds a copy, so the extension is freed here whether or not that worked.
        const bool ok = X509_add_ext(cert, ext, -1) == 1;
        X509_EXTENSION_free(ext);
        return ok;
    }
} // namespace

ServerCertificate ServerCertificate::create(
    const QStringList &hosts, const ServerCertificate *issuer, bool isCa)
{
    const QString cn = isCa ? QStringLiteral("Tolvary Test CA") : hosts.value(0, QStringLiteral("localhost"));
    return make(hosts, issuer, isCa, cn, QString());
}

ServerCertificate ServerCertificate::createWithSubject(
    const QStringList &hosts, const ServerCertificate *issuer, const QString &commonName, const QString &unit)
{
    return make(hosts, issuer, false, commonName, unit);
}

ServerCertificate ServerCertificate::make(const QStringList &hosts, const ServerCertificate *issuer,
    bool isCa, const QString &commonName, const QString &unit)
{
    KeyPtr key(EVP_EC_gen("P-256"));
    CertPtr cert(X509_new());
    if (!key || !cert)
        return ServerCertificate();
    // The field counts from zero: 2 means version 3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clears the top bit, so that the number is encoded in 16 bytes without a leading zero byte:
    // 0xff becomes 0x7f.
    serial[0] &= 0x7f;
    BIGNUM *bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24 * 3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30 * 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());

    const QByteArray cn = commonName.toUtf8();
    const QByteArray ou = unit.toUtf8();
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(
        name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>("Tolvary Tests"), -1, -1, 0);
    if (!ou.isEmpty()) {
        X509_NAME_add_entry_by_txt(
            name, "OU", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(ou.constData()), -1, -1, 0);
    }
    if (!cn.isEmpty()) {
        X509_NAME_add_entry_by_txt(
            name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(cn.constData()), -1, -1, 0);
    }

    // The issuer's key and name sign; without an issuer the certificate signs itself.
    KeyPtr issuerKey;
    CertPtr issuerCert;
    if (issuer && !issuer->isNull()) {
        // Qt's key and certificate become OpenSSL objects by way of PEM. If either cannot be read,
        // the result is null rather than a certificate that quietly signs itself.
        const QByteArray keyPem = issuer->key.toPem();
        const QByteArray certPem = issuer->certificate.toPem();
        BioPtr kb(BIO_new_mem_buf(keyPem.constData(), int(keyPem.size())));
        BioPtr cb(BIO_new_mem_buf(certPem.constData(), int(certPem.size())));
        issuerKey.reset(PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr));
        issuerCert.reset(PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr));
        if (!issuerKey || !issuerCert)
            return ServerCertificate();
        X509_set_issuer_name(cert.get(), X509_get_subject_name(issuerCert.get()));
    } else {
        X509_set_issuer_name(cert.get(), name);
    }
    X509 *signer = issuerCert ? issuerCert.get() : cert.get();

    bool ok = addExtension(cert.get(), signer, NID_basic_constraints, isCa ? "critical,CA:TRUE" : "CA:FALSE")
        && addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    // A CA gets neither host names nor a server usage, so `hosts` has no effect on it.
    if (isCa) {
        ok = ok && addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        QStringList alt;
        for (const auto &h : hosts)
            alt << (QHostAddress(h).isNull() ? QStringLiteral("DNS:") : QStringLiteral("IP:")) + h;
        ok = ok && addExtension(cert.get(), signer, NID_subject_alt_name, alt.join(QLatin1Char(',')).toUtf8())
            && addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    }
    // X509_sign returns the size of the signature and 0 on failure.
    if (!ok || X509_sign(cert.get(), issuerKey ? issuerKey.get() : key.get(), EVP_sha256()) <= 0) {
        qCWarning(lcServerCertificate) << "could not make a test certificate";
        return ServerCertificate();
    }

    BioPtr certOut(BIO_new(BIO_s_mem()));
    BioPtr keyOut(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(certOut.get(), cert.get());
    // Without a cipher the key is written unencrypted, so QSslKey can read it without a
    // passphrase.
    PEM_write_bio_PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    ServerCertificate result;
    result.certificate = QSslCertificate(bioBytes(certOut.get()), QSsl::Pem);
    result.key = QSslKey(bioBytes(keyOut.get()), QSsl::Ec, QSsl::Pem);
    return result;
}

QSslConfiguration ServerCertificate::serverConfiguration(const ServerCertificate *issuer) const
{
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.setLocalCertificate(certificate);
    if (issuer)
        c.setLocalCertificateChain({certificate, issuer->certificate});
    c.setPrivateKey(key);
    // With VerifyNone the server does not ask clients for a certificate; a test that needs one
    // changes the mode on the returned configuration.
    c.setPeerVerifyMode(QSslSocket::VerifyNone);
    return c;
}

} // namespace HVC::TestServer
