// The remote wipe of one account: when the server rejects the account's credentials, ask it
// with the stored app password whether the device must delete the account's data; if so, remove
// the account's sync folders, then the account, and confirm the wipe to the server.
#pragma once

#include "account.h"

#include <QObject>
#include <QPointer>
#include <QString>

class QNetworkReply;

namespace HVC {

class AccountState;

// Made by each account state for its account, without a parent. It outlives its account state
// while the confirmation is on its way and deletes itself after that reply, or as soon as its
// account state is gone with nothing left to send. Its requests go through the account's access
// manager, which bounds their replies in size and time, but without the account's login or
// cookies: only the token travels, and no redirect is followed (it could carry the token
// elsewhere). The app password is kept in memory for the confirmation only and never logged.
// Main thread only.
class RemoteWipe : public QObject
{
    Q_OBJECT
public:
    explicit RemoteWipe(AccountPtr account, QObject *parent = nullptr);
    ~RemoteWipe() override;

    // The account state has gone: delete this object now, or after a pending confirmation.
    void releaseWhenDone();

signals:
    // The server confirmed a pending wipe for this account.
    void authorized(HVC::AccountState *accountState);

public slots:
    // Asks the server whether a wipe is pending; an empty password asks nothing.
    void startCheckJobWithAppPassword(const QString &password);

private slots:
    void slotCheckJob();
    void slotWipeDone(HVC::AccountState *accountState, bool dataWiped);
    void notifyServerSuccess();
    void slotNotifyServerSuccessFinished();

private:
    QNetworkReply *postToken(const QString &path);
    void slotAccountRemoved(HVC::AccountState *accountState);
    void deleteAccount(HVC::AccountState *accountState);

    AccountPtr _account;
    QString _appPassword;
    // The folder registry existed at construction: folders are wiped before the account goes.
    bool _localDataFirst = false;
    bool _wipeStarted = false;
    bool _released = false;
    QPointer<QNetworkReply> _networkReplyCheck;
    QPointer<QNetworkReply> _networkReplySuccess;
};

} // namespace HVC
