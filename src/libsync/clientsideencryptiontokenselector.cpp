// Token certificate discovery and the automatic choice among what it found.
#include "clientsideencryptiontokenselector.h"

#include "account.h"
#include "clientsideencryptionprimitives.h"

#include <QDateTime>
#include <QSslCertificate>
#include <QSslCertificateExtension>
#include <QSslError>
#include <QThreadPool>
#include <QtConcurrent>

#include <libp11.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>

namespace HVC {

namespace {
    Q_LOGGING_CATEGORY(lcCseSelectorCategory, "brevora.sync.clientsideencryption.selector", QtInfoMsg)

    const auto extendedKeyUsageOid = QStringLiteral("2.5.29.37");
    // The purpose is matched by the name OpenSSL prints for it, not by its number, so the spelling
    // has to agree to the letter.
    const auto emailProtectionName = QStringLiteral("E-mail Protection");

    // Takes the oldest entry off the thread's OpenSSL error queue, so a second call reports the
    // next one. With an empty queue the reason is null and the result is an empty array.
    QByteArray opensslReason()
    {
        return QByteArray(ERR_reason_error_string(ERR_get_error()));
    }

    QByteArray fingerprintOf(const QSslCertificate &certificate)
    {
        return certificate.digest(QCryptographicHash::Sha256).toBase64();
    }

    // True once the extended key usage extension lists e-mail protection; a certificate without
    // that extension gives false. The break leaves only the inner loop, so the remaining
    // extensions are still walked and logged.
    bool hasEmailProtection(const QSslCertificate &certificate)
    {
        bool qualified = false;
        for (const auto &extension : certificate.extensions()) {
            qCDebug(lcCseSelectorCategory) << "extension:" << (extension.isCritical() ? "is critical" : "")
                                           << (extension.isSupported() ? "is supported" : "")
                                           << extension.name() << extension.value() << extension.oid();
            if (extension.oid() != extendedKeyUsageOid)
                continue;
            for (const auto &purpose : extension.value().toList()) {
                qCDebug(lcCseSelectorCategory) << "EKU:" << purpose;
                if (purpose == QVariant(emailProtectionName)) {
                    qualified = true;
                    break;
                }
            }
        }
        return qualified;
    }

    // The entry of one certificate object, or nothing when the filters pass it over; false in
    // the pair when its PEM form cannot be written.
    std::pair<bool, std::optional<QVariantMap>> readCertificate(PKCS11_CERT *object)
    {
        const QString label = object->label ? QString::fromLatin1(object->label) : QString();
        qCInfo(lcCseSelectorCategory) << "certificate metadata:"
                                      << "label:" << label;
        // The id is raw bytes that may include zeros, so its length is passed along instead of
        // relying on a terminator.
        const QByteArray id(reinterpret_cast<const char *>(object->id), int(object->id_len));
        qCInfo(lcCseSelectorCategory) << "new certificate ID:" << id.toBase64();

        // PEM is the bridge from OpenSSL's X509 to Qt's certificate class. The result is a copy of
        // its own, so the entry stays valid after the slots and the context are released.
        Bio bio;
        if (PEM_write_bio_X509(bio, object->x509) < 1) {
            qCWarning(lcCseSelectorCategory) << "PEM_write_bio_X509 failed" << opensslReason();
            // The pair keeps two cases apart: false makes the caller give up the whole discovery,
            // true without an entry makes it go on with the next certificate.
            return {false, std::nullopt};
        }
        const QSslCertificate certificate(BIO2ByteArray(bio), QSsl::Pem);
        const QByteArray fingerprint = fingerprintOf(certificate);
        qCInfo(lcCseSelectorCategory)
            << "newly found certificate"
            << "subject:" << certificate.subjectDisplayName() << "issuer:" << certificate.issuerDisplayName()
            << "valid since:" << certificate.effectiveDate() << "valid until:" << certificate.expiryDate()
            << "serial number:" << certificate.serialNumber() << "SHA256 fingerprint:" << fingerprint;
        if (certificate.isSelfSigned()) {
            qCDebug(lcCseSelectorCategory) << "newly found certificate is self signed: goint to ignore it";
            return {true, std::nullopt};
        }
        if (!hasEmailProtection(certificate)) {
            qCDebug(lcCseSelectorCategory) << "newly found certificate is missing the required EKU "
                                              "extension: Secure Email (1.3.6.1.5.5.7.3.4)";
            return {true, std::nullopt};
        }
        return {true,
            QVariantMap{
                {QStringLiteral("label"), label},
                {QStringLiteral("subject"), certificate.subjectDisplayName()},
                {QStringLiteral("issuer"), certificate.issuerDisplayName()},
                {QStringLiteral("serialNumber"), certificate.serialNumber()},
                {QStringLiteral("validSince"), certificate.effectiveDate()},
                {QStringLiteral("validUntil"), certificate.expiryDate()},
                {QStringLiteral("sha256Fingerprint"), fingerprint},
                {QStringLiteral("certificate"), QVariant::fromValue(certificate)},
            }};
    }

    // Strictly greater, as std::sort requires: of two entries with equal start dates, neither may
    // come before the other.
    bool newerFirst(const QVariant &a, const QVariant &b)
    {
        return a.toMap().value(QStringLiteral("validSince")).toDateTime()
            > b.toMap().value(QStringLiteral("validSince")).toDateTime();
    }

    // The newest entry that verifies against the default CA list, now.
    QByteArray selectCertificate(const QList<QVariant> &certificates)
    {
        // The first match wins, so it is the newest only because the caller sorted the list with
        // newerFirst. With entries from 2024, 2023 and 2022 where the first fails to verify, the
        // 2023 one is returned. No match gives an empty fingerprint.
        for (const auto &entry : certificates) {
            const QVariantMap map = entry.toMap();
            const auto certificate = map.value(QStringLiteral("certificate")).value<QSslCertificate>();
            if (certificate.isNull()) {
                qCDebug(lcCseSelectorCategory) << "null certificate";
                continue;
            }
            // The chain passed holds this certificate alone, and no host name is given, so none is
            // checked. A single error of whatever kind rules the entry out.
            const auto errors = QSslCertificate::verify({certificate});
            if (!errors.isEmpty()) {
                for (const auto &error : errors)
                    qCInfo(lcCseSelectorCategory) << error;
                continue;
            }
            const QByteArray fingerprint = fingerprintOf(certificate);
            qCInfo(lcCseSelectorCategory)
                << "selected certificate" << map.value(QStringLiteral("subject")).toString() << "from"
                << map.value(QStringLiteral("issuer")).toString() << "fingerprint" << fingerprint
                << "serialNumber" << certificate.serialNumber();
            return fingerprint;
        }
        return {};
    }
}

const QLoggingCategory &lcCseSelector()
{
    return lcCseSelectorCategory();
}

ClientSideEncryptionTokenSelector::ClientSideEncryptionTokenSelector(QObject *parent)
    : QObject(parent)
{
}

void ClientSideEncryptionTokenSelector::clear()
{
    _discoveredCertificates.clear();
    _sha256Fingerprint.clear();
}

void ClientSideEncryptionTokenSelector::setSha256Fingerprint(const QByteArray &sha256Fingerprint)
{
    // Setting the same value again emits nothing, which also keeps a listener that writes the
    // value back from looping.
    if (_sha256Fingerprint == sha256Fingerprint)
        return;
    _sha256Fingerprint = sha256Fingerprint;
    emit sha256FingerprintChanged();
}

QFuture<void> ClientSideEncryptionTokenSelector::searchForCertificates(const AccountPtr &account)
{
    // The path is read here: the account's settings belong to the main thread.
    const QString driverPath = account ? account->encryptionHardwareTokenDriverPath() : QString();
    // The worker gets only a copy of the path and touches no member of this object. The
    // continuation runs in this object's thread, so the members are changed there without a lock,
    // and it holds account until it has run.
    return QtConcurrent::run(QThreadPool::globalInstance(), [driverPath] {
        return discoverCertificates(driverPath);
    }).then(this, [this, account](const Discovery &discovery) { applyDiscovery(discovery, account); });
}

// The list is taken over before the failure check: a search that broke off while reading tokens
// still replaces the old list with what it had found, while one that failed before reaching them
// leaves the old list alone.
void ClientSideEncryptionTokenSelector::applyDiscovery(const Discovery &discovery, const AccountPtr &account)
{
    if (discovery.listRebuilt)
        _discoveredCertificates = discovery.certificates;
    if (discovery.failed) {
        emit failedToInitialize(account);
        return;
    }
    // Nothing suitable was found: the earlier fingerprint stays and no signal is emitted.
    if (discovery.selectedFingerprint.isEmpty())
        return;
    // Set first so that receivers of isSetupChanged see the new fingerprint. isSetupChanged goes
    // out even when the fingerprint is the same as before.
    setSha256Fingerprint(discovery.selectedFingerprint);
    emit isSetupChanged();
}

// Runs on a pool thread and hands everything back in the returned value. Errors set failed and
// return at once; the slots and the context are released by their owners on each of these ways
// out.
ClientSideEncryptionTokenSelector::Discovery ClientSideEncryptionTokenSelector::discoverCertificates(
    const QString &driverPath)
{
    Discovery discovery;
    Pkcs11Context context(Pkcs11Context::CreateContext);
    if (!context) {
        qCWarning(lcCseSelectorCategory) << "no pkcs11 context could be created";
        discovery.failed = true;
        return discovery;
    }
    if (context.load(driverPath.toLatin1()) != 0) {
        qCWarning(lcCseSelectorCategory) << "loading pkcs11 engine failed:" << opensslReason() << driverPath;
        discovery.failed = true;
        return discovery;
    }
    PKCS11_SLOT *slotArray = nullptr;
    unsigned int slotCount = 0;
    if (PKCS11_enumerate_slots(context, &slotArray, &slotCount) < 0) {
        qCWarning(lcCseSelectorCategory) << "no slots available" << opensslReason();
        discovery.failed = true;
        return discovery;
    }
    const Pkcs11SlotList slotList(slotArray, Pkcs11SlotsDeleter{context, slotCount});
    if (slotCount == 0) {
        qCWarning(lcCseSelectorCategory) << "no tokens found";
        discovery.failed = true;
        return discovery;
    }

    discovery.listRebuilt = true;
    PKCS11_SLOT *current = nullptr;
    // PKCS11_find_next_token continues after current, so current has to carry over from one round
    // to the next, also past a skipped token. The count bounds the walk: with 3 slots there are at
    // most 3 rounds, fewer when no further token is found.
    for (unsigned int walked = 0; walked < slotCount; ++walked) {
        current = PKCS11_find_next_token(context, slotList.get(), slotCount, current);
        if (!current || !current->token)
            break;
        // A blank token (a free slot of a software token) holds nothing and takes no PIN, and
        // the token library waits forever for a session on it.
        if (!current->token->initialized) {
            qCDebug(lcCseSelectorCategory)
                << "skipping a token that is not initialised:" << current->description;
            continue;
        }
        qCDebug(lcCseSelectorCategory) << "Slot manufacturer......:" << current->manufacturer;
        qCDebug(lcCseSelectorCategory) << "Slot description.......:" << current->description;
        qCDebug(lcCseSelectorCategory) << "Slot token label.......:" << current->token->label;
        qCDebug(lcCseSelectorCategory) << "Slot token manufacturer:" << current->token->manufacturer;
        qCDebug(lcCseSelectorCategory) << "Slot token model.......:" << current->token->model;
        qCDebug(lcCseSelectorCategory) << "Slot token serialnr....:" << current->token->serialnr;

        // The token library reads objects only through an open session: without one it waits
        // for a session forever. Read-only and without login, so only public objects show.
        if (PKCS11_open_session(current, 0) != 0) {
            qCWarning(lcCseSelectorCategory) << "PKCS11_open_session failed" << opensslReason();
            discovery.failed = true;
            return discovery;
        }
        // The array belongs to libp11 and goes away with the slots; it is not freed here.
        PKCS11_CERT *objects = nullptr;
        unsigned int objectCount = 0;
        if (PKCS11_enumerate_certs(current->token, &objects, &objectCount) != 0) {
            qCWarning(lcCseSelectorCategory) << "PKCS11_enumerate_certs failed" << opensslReason();
            discovery.failed = true;
            return discovery;
        }
        for (unsigned int index = 0; index < objectCount; ++index) {
            auto [written, entry] = readCertificate(&objects[index]);
            if (!written) {
                discovery.failed = true;
                return discovery;
            }
            if (!entry)
                continue;
            discovery.certificates.append(*entry);
            // The order has to hold across tokens, not just within one, because the selection
            // below takes the first entry that verifies.
            std::sort(discovery.certificates.begin(), discovery.certificates.end(), newerFirst);
        }
    }
    // Reached only when each initialised token found was read without an error; a search that
    // fails on its second token selects nothing, even if the first held a fitting certificate.
    discovery.selectedFingerprint = selectCertificate(discovery.certificates);
    return discovery;
}

} // namespace HVC
