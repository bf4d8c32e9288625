// The encrypted-folder step of sharing: a recipient is added to a top-level encrypted folder's
// metadata before a share in it is created, and removed before such a share is deleted.
#pragma once

#include "account.h"
#include "share.h"

#include <QObject>
#include <QSslCertificate>

#include <functional>

namespace HVC {

class SyncJournalDb;

// One update of the users of an encrypted folder's metadata. Made through create(), which uses
// the installed factory; start it once, it ends with exactly one finished (code 200 when the
// user was added or removed and the metadata stored). It may finish inside start(), so connect
// first. Carries the caller's UserData unchanged. Main thread only.
class E2eeFolderUsersUpdate : public QObject
{
    Q_OBJECT
public:
    enum Operation { Invalid = -1, Add = 0, Remove = 1, ReEncrypt = 2 };

    struct Request
    {
        AccountPtr account;
        SyncJournalDb *journal = nullptr;
        QString syncFolderRemotePath;
        Operation operation = Invalid;
        QString fullRemotePath;
        QString userId;
        QString displayName;
        // Null: the update fetches the user's public certificate itself.
        QSslCertificate certificate;
    };

    struct UserData
    {
        ShareePtr sharee;
        SharePermissions desiredPermissions;
        QString password;
    };

    using Factory = std::function<E2eeFolderUsersUpdate *(const Request &request, QObject *parent)>;

    // Without an installed factory the update changes the folder's metadata on the server.
    static E2eeFolderUsersUpdate *create(const Request &request, QObject *parent);
    // An empty factory restores the default.
    static void setFactory(Factory factory);

    [[nodiscard]] const Request &request() const { return _request; }
    [[nodiscard]] QString path() const { return _request.fullRemotePath; }
    void setUserData(const UserData &userData) { _userData = userData; }
    [[nodiscard]] UserData userData() const { return _userData; }

    // keepLock: after a success the folder stays locked on the server until this update is
    // destroyed. Destroyed while it runs, the update undoes what it stored and unlocks.
    virtual void start(bool keepLock) = 0;

signals:
    void finished(int code, const QString &message);

protected:
    E2eeFolderUsersUpdate(const Request &request, QObject *parent);

private:
    Request _request;
    UserData _userData;
};

} // namespace HVC
