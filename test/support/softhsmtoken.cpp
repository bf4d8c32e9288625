// A SoftHSM2 token and the PKI whose certificates it holds.
#include "softhsmtoken.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QProcess>

namespace TestSupport {

namespace {

    // Builds a throwaway certificate authority and software token by running command-line tools in
    // a temporary directory. The constructor points SOFTHSM2_CONF at that directory, creates the
    // first token and makes the CA; the destructor restores the environment and the default TLS
    // configuration. issue() and selfSigned() produce certificate and key files, and import()
    // copies them onto a token. Every tool goes through run(), and a failed step ends its method
    // at once. This template configures openssl: the last three sections are the kinds of
    // certificate that issue() chooses from.
    const auto confTemplate = QStringLiteral(R"([ ca ]
default_ca = test_ca

[ test_ca ]
dir = %1
database = $dir/index.txt
new_certs_dir = $dir/issued
serial = $dir/serial
default_md = sha256
policy = policy_any
unique_subject = no
email_in_dn = no
copy_extensions = none

[ policy_any ]
commonName = supplied

[ req ]
distinguished_name = dn
prompt = no

[ dn ]
CN = unused

[ v3_ca ]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash

[ email ]
basicConstraints = CA:FALSE
keyUsage = digitalSignature, keyEncipherment
extendedKeyUsage = emailProtection

[ noeku ]
basicConstraints = CA:FALSE
keyUsage = digitalSignature, keyEncipherment

[ clientauth ]
basicConstraints = CA:FALSE
keyUsage = digitalSignature, keyEncipherment
extendedKeyUsage = clientAuth
)");

    // The time form that openssl takes, with a four-digit year and always in UTC: 03:04:05 on 2
    // January 2030 at UTC+1 becomes "20300102020405Z".
    QString asn1Time(const QDateTime &time)
    {
        return time.toUTC().toString(QStringLiteral("yyyyMMddHHmmss")) + QLatin1Char('Z');
    }

    bool writeFile(const QString &path, const QByteArray &data)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
    }

    // Reads back what openssl wrote, so a file that holds no usable certificate counts as a
    // failure. The key is not opened; only its path is kept.
    std::optional<TokenCertificate> loaded(
        const QString &name, const QString &certificatePath, const QString &keyPath)
    {
        QFile file(certificatePath);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        TokenCertificate result{
            name, certificatePath, keyPath, QSslCertificate(file.readAll(), QSsl::Pem), {}};
        if (result.certificate.isNull())
            return std::nullopt;
        // Base64 of the raw 32-byte SHA-256 digest, 44 characters, not the usual hexadecimal form.
        result.fingerprint = result.certificate.digest(QCryptographicHash::Sha256).toBase64();
        return result;
    }

} // namespace

SoftHsmToken::SoftHsmToken()
{
    // Saved before the first return, since the destructor restores the variable in any case. The
    // flag is needed because qgetenv() gives an empty array for an unset variable as well as for
    // an empty one.
    _hadConf = qEnvironmentVariableIsSet("SOFTHSM2_CONF");
    _previousConf = qgetenv("SOFTHSM2_CONF");
    if (!_dir.isValid())
        return;
    const QString conf = _dir.filePath(QStringLiteral("softhsm2.conf"));
    QFile::remove(conf);
    if (!QDir(_dir.path()).mkpath(QStringLiteral("tokens"))
        || !QDir(_dir.path()).mkpath(QStringLiteral("ca/issued"))
        || !writeFile(conf,
            QStringLiteral("directories.tokendir = %1\nobjectstore.backend = file\nlog.level = ERROR\n")
                .arg(tokenDirectory())
                .toUtf8()))
        return;
    // Must come before addToken(): the tools run as child processes and find the token directory
    // only through this inherited variable.
    qputenv("SOFTHSM2_CONF", conf.toUtf8());
    _valid = addToken(QStringLiteral("e2e"), pin()) && makeCa();
}

SoftHsmToken::~SoftHsmToken()
{
    // Set only if trustCa() was called; otherwise the default configuration is left alone.
    if (_previousTls)
        QSslConfiguration::setDefaultConfiguration(*_previousTls);
    if (_hadConf)
        qputenv("SOFTHSM2_CONF", _previousConf);
    else
        qunsetenv("SOFTHSM2_CONF");
}

QString SoftHsmToken::modulePath()
{
    return QStringLiteral("/usr/lib/softhsm/libsofthsm2.so");
}

// Returns standard output, or nothing when the program does not start, crashes, takes over a
// minute or exits with a code other than 0. A success without output is an empty array, so callers
// test has_value() and not the content. The separate channels keep warnings out of the returned
// text.
std::optional<QByteArray> SoftHsmToken::run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        qWarning() << "failed:" << program << arguments << process.readAllStandardError();
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

bool SoftHsmToken::addToken(const QString &label, const QString &userPin)
{
    // "--free" picks the next uninitialised slot, so further tokens can be added without tracking
    // slot numbers.
    return run(QStringLiteral("softhsm2-util"),
        {QStringLiteral("--init-token"), QStringLiteral("--free"), QStringLiteral("--label"), label,
            QStringLiteral("--pin"), userPin, QStringLiteral("--so-pin"), QStringLiteral("12345678")})
        .has_value();
}

QStringList SoftHsmToken::tokenLabels() const
{
    QStringList labels;
    const auto listing =
        run(QStringLiteral("pkcs11-tool"), {QStringLiteral("--module"), modulePath(), QStringLiteral("-L")});
    // A failed listing is read as empty text and gives no labels.
    for (const auto &line : QString::fromUtf8(listing.value_or(QByteArray())).split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        // Cuts after the first colon only, so "token label : e2e" gives "e2e" and a label with a
        // colon of its own stays whole.
        if (trimmed.startsWith(QLatin1String("token label")))
            labels.append(trimmed.section(QLatin1Char(':'), 1).trimmed());
    }
    return labels;
}

bool SoftHsmToken::makeCa()
{
    const QString caDir = _dir.filePath(QStringLiteral("ca"));
    // "openssl ca" needs all three files before its first use: the configuration with %1 replaced
    // by this directory, an empty index, and the next serial number, which is read as hexadecimal.
    if (!writeFile(caDir + QStringLiteral("/openssl.cnf"), confTemplate.arg(caDir).toUtf8())
        || !writeFile(caDir + QStringLiteral("/index.txt"), {})
        || !writeFile(caDir + QStringLiteral("/serial"), "1000\n"))
        return false;
    const QString key = caDir + QStringLiteral("/ca.key");
    const QString certificate = caDir + QStringLiteral("/ca.pem");
    // "-nodes" leaves the key unencrypted, so that no later signing stops to ask for a passphrase.
    if (!run(QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-new"),
                QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
                QStringLiteral("-keyout"), key, QStringLiteral("-out"), certificate, QStringLiteral("-days"),
                QStringLiteral("3650"), QStringLiteral("-subj"), QStringLiteral("/CN=Tolvary Token Test CA"),
                QStringLiteral("-config"), caDir + QStringLiteral("/openssl.cnf"),
                QStringLiteral("-extensions"), QStringLiteral("v3_ca")}))
        return false;
    const auto ca = loaded(QStringLiteral("ca"), certificate, key);
    if (!ca)
        return false;
    _ca = *ca;
    return true;
}

// Makes a key and a signing request, then has the CA sign it. The name serves as both the common
// name and the base of the file names, so a second call with the same name overwrites the first
// one's files; "unique_subject = no" lets the CA accept the repeated subject.
std::optional<TokenCertificate> SoftHsmToken::issue(
    const QString &name, const QDateTime &from, const QDateTime &until, Usage usage)
{
    const QString caDir = _dir.filePath(QStringLiteral("ca"));
    const QString base = _dir.filePath(name);
    if (!run(QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-newkey"),
                QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                base + QStringLiteral(".key"), QStringLiteral("-out"), base + QStringLiteral(".csr"),
                QStringLiteral("-subj"), QStringLiteral("/CN=") + name, QStringLiteral("-config"),
                caDir + QStringLiteral("/openssl.cnf")}))
        return std::nullopt;
    // These are section names in the configuration above; a usage that is neither of the first two
    // gets "clientauth".
    const QString extensions = usage == Usage::EmailProtection ? QStringLiteral("email")
        : usage == Usage::NoExtendedKeyUsage                   ? QStringLiteral("noeku")
                                                               : QStringLiteral("clientauth");
    // This command takes explicit start and end times, so a certificate can be issued that has
    // expired or is not valid yet. "-batch" signs without asking for confirmation.
    if (!run(QStringLiteral("openssl"),
            {QStringLiteral("ca"), QStringLiteral("-batch"), QStringLiteral("-notext"),
                QStringLiteral("-config"), caDir + QStringLiteral("/openssl.cnf"), QStringLiteral("-cert"),
                _ca.certificatePath, QStringLiteral("-keyfile"), _ca.keyPath, QStringLiteral("-in"),
                base + QStringLiteral(".csr"), QStringLiteral("-out"), base + QStringLiteral(".pem"),
                QStringLiteral("-extensions"), extensions, QStringLiteral("-startdate"), asn1Time(from),
                QStringLiteral("-enddate"), asn1Time(until)}))
        return std::nullopt;
    return loaded(name, base + QStringLiteral(".pem"), base + QStringLiteral(".key"));
}

// The CA does not sign this one, so trusting the CA does not cover it. It still needs the
// configuration file that makeCa() writes.
std::optional<TokenCertificate> SoftHsmToken::selfSigned(const QString &name)
{
    const QString base = _dir.filePath(name);
    if (!run(QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-new"),
                QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
                QStringLiteral("-keyout"), base + QStringLiteral(".key"), QStringLiteral("-out"),
                base + QStringLiteral(".pem"), QStringLiteral("-days"), QStringLiteral("30"),
                QStringLiteral("-subj"), QStringLiteral("/CN=") + name, QStringLiteral("-addext"),
                QStringLiteral("extendedKeyUsage=emailProtection"), QStringLiteral("-config"),
                _dir.filePath(QStringLiteral("ca/openssl.cnf"))}))
        return std::nullopt;
    return loaded(name, base + QStringLiteral(".pem"), base + QStringLiteral(".key"));
}

// Puts the certificate on the token and, with withKey, its private key. If the key's step fails,
// the certificate is already there and stays.
bool SoftHsmToken::import(const TokenCertificate &certificate, const QByteArray &hexId, bool withKey,
    const QString &tokenLabel, const QString &userPin)
{
    const QString base = _dir.filePath(certificate.name);
    // pkcs11-tool is given DER, while the files made by openssl above are PEM.
    if (!run(QStringLiteral("openssl"),
            {QStringLiteral("x509"), QStringLiteral("-in"), certificate.certificatePath,
                QStringLiteral("-outform"), QStringLiteral("DER"), QStringLiteral("-out"),
                base + QStringLiteral(".crt.der")}))
        return false;
    // Certificate and key get the same id and label, since PKCS #11 applications find a
    // certificate's key by the shared id. The id is in hexadecimal: "01" is a single byte.
    const QStringList common{QStringLiteral("--module"), modulePath(), QStringLiteral("--token-label"),
        tokenLabel, QStringLiteral("--login"), QStringLiteral("--pin"), userPin, QStringLiteral("--id"),
        QString::fromLatin1(hexId), QStringLiteral("--label"), certificate.name};
    if (!run(QStringLiteral("pkcs11-tool"),
            common
                + QStringList{QStringLiteral("--write-object"), base + QStringLiteral(".crt.der"),
                    QStringLiteral("--type"), QStringLiteral("cert")}))
        return false;
    // Leaves a certificate on the token without its key.
    if (!withKey)
        return true;
    if (!run(QStringLiteral("openssl"),
            {QStringLiteral("pkey"), QStringLiteral("-in"), certificate.keyPath, QStringLiteral("-outform"),
                QStringLiteral("DER"), QStringLiteral("-out"), base + QStringLiteral(".key.der")}))
        return false;
    // The usage flags mark the key for both decrypting and signing.
    return run(QStringLiteral("pkcs11-tool"),
        common
            + QStringList{QStringLiteral("--write-object"), base + QStringLiteral(".key.der"),
                QStringLiteral("--type"), QStringLiteral("privkey"), QStringLiteral("--usage-decrypt"),
                QStringLiteral("--usage-sign")})
        .has_value();
}

// Changes the default for the whole process, so connections that take the default configuration
// afterwards accept the CA's certificates.
void SoftHsmToken::trustCa()
{
    auto configuration = QSslConfiguration::defaultConfiguration();
    // Only the first call saves the configuration; a second would save one that already contains
    // the CA, and the destructor would then restore that.
    if (!_previousTls)
        _previousTls = configuration;
    configuration.addCaCertificate(_ca.certificate);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

} // namespace TestSupport
