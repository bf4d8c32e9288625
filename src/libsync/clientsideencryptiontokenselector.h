// Chooses the hardware-token certificate an account encrypts with, by its SHA-256 fingerprint.
// This is the minimal form the account needs: it holds the chosen fingerprint.
#pragma once

#include "tolvarysynclib.h"

#include <QByteArray>
#include <QObject>

namespace HVC {

// Member of its account's encryption object. Main thread only.
class TOLVARYSYNC_EXPORT ClientSideEncryptionTokenSelector : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QByteArray sha256Fingerprint READ sha256Fingerprint WRITE setSha256Fingerprint NOTIFY
            sha256FingerprintChanged)
public:
    explicit ClientSideEncryptionTokenSelector(QObject *parent = nullptr);

    [[nodiscard]] QByteArray sha256Fingerprint() const { return _sha256Fingerprint; }
    // Emits sha256FingerprintChanged() only when the value differs.
    void setSha256Fingerprint(const QByteArray &sha256Fingerprint);
    // Forgets the choice.
    void clear() { setSha256Fingerprint(QByteArray()); }

signals:
    void sha256FingerprintChanged();

private:
    QByteArray _sha256Fingerprint;
};

} // namespace HVC
