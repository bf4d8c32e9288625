// The end-to-end-encryption identity of one account. This is the minimal form the account
// needs: the account link, the token selector and the migration signal; keys and certificates
// come with the encryption feature itself.
#pragma once

#include "clientsideencryptiontokenselector.h"
#include "tolvarysynclib.h"

#include <QObject>
#include <QSharedPointer>
#include <QWeakPointer>

namespace HVC {

class Account;
using AccountPtr = QSharedPointer<Account>;

// A member of its Account, living exactly as long as it. It refers to the account weakly: a
// strong reference from a member would keep its own account alive forever. Main thread only.
class TOLVARYSYNC_EXPORT ClientSideEncryption : public QObject
{
    Q_OBJECT
public:
    ClientSideEncryption();
    ~ClientSideEncryption() override;

    void setAccount(const AccountPtr &account);
    [[nodiscard]] ClientSideEncryptionTokenSelector *usbTokenInformation();

    // Whether this device holds the account's encryption keys. Never, until keys exist: encrypted
    // server folders are then kept out of the sync.
    [[nodiscard]] bool isInitialized() const { return false; }
    // Whether an identity usable for encrypting is set up; uploads into encrypted folders are
    // refused without one.
    [[nodiscard]] bool canEncrypt() const { return false; }

signals:
    void userCertificateNeedsMigrationChanged();

private:
    QWeakPointer<Account> _account;
    ClientSideEncryptionTokenSelector _usbTokenInformation;
};

} // namespace HVC
