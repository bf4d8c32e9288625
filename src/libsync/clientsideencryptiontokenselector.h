// Finds the certificates a PKCS#11 token offers for e-mail protection and chooses the one an
// account encrypts with, by its SHA-256 fingerprint.
#pragma once

#include "tolvarysynclib.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QSharedPointer>
#include <QVariant>

// The signal's account type is complete in the generated code.
Q_MOC_INCLUDE("account.h")

namespace HVC {

class Account;
using AccountPtr = QSharedPointer<Account>;

TOLVARYSYNC_EXPORT const QLoggingCategory &lcCseSelector();

// Member of its account's encryption object; its state is read and written on the main thread
// only. The token is searched on a pool thread, which hands its findings back through the
// future: they are applied, and the signals emitted, on the main thread before the future that
// searchForCertificates returned finishes.
class TOLVARYSYNC_EXPORT ClientSideEncryptionTokenSelector : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isSetup READ isSetup NOTIFY isSetupChanged)
    Q_PROPERTY(QByteArray sha256Fingerprint READ sha256Fingerprint WRITE setSha256Fingerprint NOTIFY
            sha256FingerprintChanged)
public:
    // What one search found. The list holds one map per certificate ("label", "subject",
    // "issuer", "serialNumber", "validSince", "validUntil", "sha256Fingerprint", "certificate"),
    // newest validity start first.
    struct Discovery
    {
        // The slots were enumerated, so the list replaces the previous one.
        bool listRebuilt = false;
        // The search ended early on a failure; nothing is selected then.
        bool failed = false;
        QList<QVariant> certificates;
        // The newest certificate that verifies; empty when none does.
        QByteArray selectedFingerprint;
    };

    explicit ClientSideEncryptionTokenSelector(QObject *parent = nullptr);

    [[nodiscard]] QList<QVariant> discoveredCertificates() const { return _discoveredCertificates; }
    [[nodiscard]] bool isSetup() const { return !_sha256Fingerprint.isEmpty(); }
    [[nodiscard]] QByteArray sha256Fingerprint() const { return _sha256Fingerprint; }
    // Empties the list and the choice without a signal.
    void clear();

    // The search itself, on the calling thread: everything it reads comes from the module file.
    [[nodiscard]] static Discovery discoverCertificates(const QString &driverPath);

public slots:
    // Searches the account's token on the global pool; the future finishes once the findings
    // are applied here (also after a failure). One search at a time: the owner waits for it.
    QFuture<void> searchForCertificates(const HVC::AccountPtr &account);
    // Emits sha256FingerprintChanged() only when the value differs; never isSetupChanged().
    void setSha256Fingerprint(const QByteArray &sha256Fingerprint);

signals:
    void isSetupChanged();
    void sha256FingerprintChanged();
    void failedToInitialize(const HVC::AccountPtr &account);

private:
    void applyDiscovery(const Discovery &discovery, const AccountPtr &account);

    QList<QVariant> _discoveredCertificates;
    QByteArray _sha256Fingerprint;
};

} // namespace HVC
