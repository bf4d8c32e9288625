// The jobs of the server's end-to-end-encryption API: uploads of key material, and the
// metadata, folder-lock and encryption-flag requests of one encrypted folder.
#pragma once

#include "abstractnetworkjob.h"
#include "tolvarysynclib.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPointer>
#include <QSslKey>
#include <QString>

namespace HVC {

class SyncJournalDb;

TOLVARYSYNC_EXPORT const QLoggingCategory &lcSignPublicKeyApiJob();
TOLVARYSYNC_EXPORT const QLoggingCategory &lcStorePublicKeyApiJob();
TOLVARYSYNC_EXPORT const QLoggingCategory &lcStorePrivateKeyApiJob();
TOLVARYSYNC_EXPORT const QLoggingCategory &lcCseJob();

// The account's API base, relative to its server URL: "ocs/v2.php/apps/end_to_end_encryption/
// api/v1/", or ".../v2/" when the server announces API version 2 or later. A null account
// gets v1 (with a warning).
TOLVARYSYNC_EXPORT QString e2eeBaseUrl(const AccountPtr &account);

// The key jobs: one form field ("publicKey", "privateKey" or "csr") percent-encoded as the
// body, kept as bytes so a re-send carries it again. Each is started once and ends with exactly one jsonReceived carrying the HTTP status
// (0 without an answer) and the parsed body (null when it is not JSON), then deletes itself.
// The key material is never logged. Main thread only.
class TOLVARYSYNC_EXPORT StorePublicKeyApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit StorePublicKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    // A second call replaces the body.
    void setPublicKey(const QByteArray &publicKey);

public slots:
    void start() override;

signals:
    void jsonReceived(const QJsonDocument &json, int statusCode);

private:
    bool finished() override;

    QByteArray _publicKeyBody;
};

class TOLVARYSYNC_EXPORT StorePrivateKeyApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit StorePrivateKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    void setPrivateKey(const QByteArray &privateKey);

public slots:
    void start() override;

signals:
    void jsonReceived(const QJsonDocument &json, int statusCode);

private:
    bool finished() override;

    QByteArray _privateKeyBody;
};

class TOLVARYSYNC_EXPORT SignPublicKeyApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit SignPublicKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    void setCsr(const QByteArray &csr);

public slots:
    void start() override;

signals:
    void jsonReceived(const QJsonDocument &json, int statusCode);

private:
    bool finished() override;

    QByteArray _csrBody;
};

// The jobs of one encrypted folder, named by its server file id. The path (and with it the API
// version segment) is fixed at construction; headers and query follow the API version when
// start() runs. Success is HTTP 200 alone; every other status, 0 included, ends in error().
// Each is started once, emits its outcome and deletes itself. Lock tokens are never logged.
// Main thread only.

// GET "meta-data/<id>". On API 2 a 200 reply's "X-BV-E2EE-SIGNATURE" becomes signature().
class TOLVARYSYNC_EXPORT GetMetadataApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit GetMetadataApiJob(
        const AccountPtr &account, const QByteArray &fileId, QObject *parent = nullptr);

    [[nodiscard]] const QByteArray &signature() const { return _signature; }

public slots:
    void start() override;

signals:
    void jsonReceived(const QJsonDocument &json, int statusCode);
    void error(const QByteArray &fileId, int httpReturnCode);

private:
    bool finished() override;

    QByteArray _fileId;
    QByteArray _signature;
};

// POST "meta-data/<id>" for a folder that has no metadata yet. On API 2 an empty signature is
// refused before anything is sent: the server would store metadata nobody can verify.
class TOLVARYSYNC_EXPORT StoreMetaDataApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit StoreMetaDataApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &token,
        const QByteArray &b64Metadata, const QByteArray &signature, QObject *parent = nullptr);

public slots:
    void start() override;

signals:
    void success(const QByteArray &fileId);
    void error(const QByteArray &fileId, int httpReturnCode);

private:
    bool finished() override;

    QByteArray _fileId;
    QByteArray _token;
    QByteArray _b64Metadata;
    QByteArray _signature;
};

// PUT "meta-data/<id>": replaces the folder's metadata. Note the argument order (metadata
// before token), the opposite of the store job's.
class TOLVARYSYNC_EXPORT UpdateMetadataApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit UpdateMetadataApiJob(const AccountPtr &account, const QByteArray &fileId,
        const QByteArray &b64Metadata, const QByteArray &token, const QByteArray &signature,
        QObject *parent = nullptr);

public slots:
    void start() override;

signals:
    void success(const QByteArray &fileId);
    void error(const QByteArray &fileId, int httpReturnCode);

private:
    bool finished() override;

    QByteArray _fileId;
    QByteArray _b64Metadata;
    QByteArray _token;
    QByteArray _signature;
};

// DELETE "meta-data/<id>" under the lock token.
class TOLVARYSYNC_EXPORT DeleteMetadataApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit DeleteMetadataApiJob(const AccountPtr &account, const QByteArray &fileId,
        const QByteArray &token, QObject *parent = nullptr);

public slots:
    void start() override;

signals:
    void success(const QByteArray &fileId);
    void error(const QByteArray &fileId, int httpErrorCode);

private:
    bool finished() override;

    QByteArray _fileId;
    QByteArray _token;
};

// POST "lock/<id>". A granted token is kept in the journal encrypted with the account's
// certificate, so a lock an interrupted run left behind can be lifted: start() first lifts a
// saved lock with an unlock that keeps what was stored under it, and then begins again, at most
// maxLiftingPasses times.
// A saved token that cannot be decrypted is dropped. A granted token that cannot be encrypted
// is released again and the job ends in error(). The journal is not owned and may go at any
// time: its steps are then skipped.
class TOLVARYSYNC_EXPORT LockEncryptFolderApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    static constexpr int maxLiftingPasses = 3;
    // The code of error() when the granted token could not be kept: the lock was given back.
    static constexpr int unkeepableTokenError = -1;

    explicit LockEncryptFolderApiJob(const AccountPtr &account, const QByteArray &fileId,
        const QByteArray &certificateSha256Fingerprint, SyncJournalDb *journalDb, const QSslKey publicKey,
        QObject *parent = nullptr);

    // The metadata counter the lock announces on API 2 (0: none). Before start().
    void setCounter(unsigned long long counter) { _counter = counter; }
    [[nodiscard]] unsigned long long counter() const { return _counter; }

public slots:
    void start() override;

signals:
    void success(const QByteArray &fileId, const QByteArray &token);
    void error(const QByteArray &fileId, int httpErrorCode, const QString &errorMessage);

private:
    bool finished() override;
    void sendLockRequest();
    void liftSavedLock(const QByteArray &savedToken);
    // Emits error() from the event loop and deletes the job: for ends without a reply of its own.
    void failWithoutReply(int httpErrorCode, const QString &errorMessage);
    void releaseUnkeepableToken(const QByteArray &token);

    QByteArray _fileId;
    QByteArray _certificateSha256Fingerprint;
    QPointer<SyncJournalDb> _journalDb;
    unsigned long long _counter = 0;
    int _liftingPasses = 0;
    int _lastLiftingStatus = 0;
};

// DELETE "lock/<id>" with the token; "abort=true" asks the server to restore what changed under
// the lock. The journal's saved token is dropped on 200 and 404 (the lock is gone either way)
// and kept on any other answer, so a later lock lifts it again. A rollback never touches the
// folders' counter floors: the server says what it restored, and could say it of any document.
// done() always comes first, then success() or error().
class TOLVARYSYNC_EXPORT UnlockEncryptFolderApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit UnlockEncryptFolderApiJob(const AccountPtr &account, const QByteArray &fileId,
        const QByteArray &token, SyncJournalDb *journalDb, QObject *parent = nullptr);

    [[nodiscard]] bool shouldRollbackMetadataChanges() const { return _shouldRollbackMetadataChanges; }

public slots:
    void start() override;
    void setShouldRollbackMetadataChanges(bool shouldRollbackMetadataChanges);

signals:
    void success(const QByteArray &fileId);
    void error(const QByteArray &fileId, int httpReturnCode, const QString &errorMessage);
    void done();

private:
    bool finished() override;

    QByteArray _fileId;
    QByteArray _token;
    QPointer<SyncJournalDb> _journalDb;
    bool _shouldRollbackMetadataChanges = false;
};

// PUT (Set) or DELETE (Clear) "encrypted/<id>".
class TOLVARYSYNC_EXPORT SetEncryptionFlagApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    enum FlagAction {
        Clear = 0,
        Set = 1,
    };

    explicit SetEncryptionFlagApiJob(const AccountPtr &account, const QByteArray &fileId,
        FlagAction flagAction = Set, QObject *parent = nullptr);

public slots:
    void start() override;

signals:
    void success(const QByteArray &fileId);
    void error(const QByteArray &fileId, int httpReturnCode, const QString &errorMessage);

private:
    bool finished() override;

    QByteArray _fileId;
    FlagAction _flagAction = Set;
};

} // namespace HVC
