// The lock and unlock jobs of one encrypted folder, with the lock token saved in the journal.
#include "clientsideencryptionjobs.h"

#include "clientsideencryption.h"
#include "clientsideencryptionjobs_p.h"
#include "syncjournaldb.h"

#include <QJsonObject>
#include <QNetworkReply>
#include <QTimer>
#include <QUrlQuery>
#include <QVariantMap>

namespace HVC {

using namespace CseJobs;

namespace {

    QString lockPath(const AccountPtr &account, const QByteArray &fileId)
    {
        return e2eeBaseUrl(account) + QStringLiteral("lock/") + QString::fromUtf8(fileId);
    }

} // namespace

LockEncryptFolderApiJob::LockEncryptFolderApiJob(const AccountPtr &account, const QByteArray &fileId,
    const QByteArray &certificateSha256Fingerprint, SyncJournalDb *journalDb, const QSslKey publicKey,
    QObject *parent)
    : AbstractNetworkJob(account, lockPath(account, fileId), parent)
    , _fileId(fileId)
    , _certificateSha256Fingerprint(certificateSha256Fingerprint)
    , _journalDb(journalDb)
{
    // The reply uses the account's key as it is then, not this one.
    Q_UNUSED(publicKey)
}

void LockEncryptFolderApiJob::start()
{
    const QByteArray savedToken = _journalDb ? _journalDb->e2EeLockedFolder(_fileId) : QByteArray();
    if (savedToken.isEmpty()) {
        sendLockRequest();
        return;
    }

    qCDebug(lcCseJob) << "lock folder started for:" << path() << " for fileId: " << _fileId
                      << " but we need to first lift the previous lock";
    if (_liftingPasses >= maxLiftingPasses) {
        qCWarning(lcCseJob) << "the previous lock of" << _fileId << "could not be lifted in" << _liftingPasses
                            << "passes";
        failWithoutReply(
            _lastLiftingStatus, tr("The folder is still locked by an earlier run; try again later."));
        return;
    }

    ClientSideEncryption &identity = *account()->e2e();
    const auto decrypted = EncryptionHelper::decryptStringAsymmetric(
        identity.getCertificateInformation(), identity.paddingMode(), identity, savedToken);
    if (!decrypted) {
        // Nobody can ever use it again (the key it was sealed with is gone): the server's lock
        // times out by itself, and keeping the row would only block every later lock.
        qCWarning(lcCseJob) << "decrypt failed";
        if (_journalDb)
            _journalDb->deleteE2EeLockedFolder(_fileId);
        sendLockRequest();
        return;
    }
    liftSavedLock(QByteArray::fromBase64(*decrypted));
}

void LockEncryptFolderApiJob::liftSavedLock(const QByteArray &savedToken)
{
    ++_liftingPasses;
    auto *unlockJob = new UnlockEncryptFolderApiJob(account(), _fileId, savedToken, _journalDb, this);
    // What this device stored under that lock stands, as at the start of a run: this device and
    // others may have read its document, and would refuse an older one restored in its place. A
    // step that failed under it is done again, and takes its entries up where they are.
    unlockJob->setShouldRollbackMetadataChanges(false);
    connect(unlockJob, &UnlockEncryptFolderApiJob::error, this,
        [this](const QByteArray &, int httpReturnCode, const QString &) {
            _lastLiftingStatus = httpReturnCode;
        });
    connect(unlockJob, &UnlockEncryptFolderApiJob::done, this, [this] { start(); });
    unlockJob->start();
}

void LockEncryptFolderApiJob::sendLockRequest()
{
    // The form type is what the HTTP layer would name an empty body without being asked, with a
    // warning for each lock.
    QNetworkRequest request = ocsRequest(true);
    if (isApiV2(account()) && _counter > 0)
        request.setRawHeader("X-BV-E2EE-COUNTER", QByteArray::number(_counter));
    // An empty body rather than none: a POST without a body device has its URL query sent as
    // the body by the HTTP layer, and the server would answer in XML.
    sendRequest("POST", jsonUrl(account(), path()), request, QByteArray());
    AbstractNetworkJob::start();
    qCDebug(lcCseJob) << "lock folder started for:" << path() << " for fileId: " << _fileId;
}

void LockEncryptFolderApiJob::failWithoutReply(int httpErrorCode, const QString &errorMessage)
{
    QTimer::singleShot(0, this, [this, httpErrorCode, errorMessage] {
        emit error(_fileId, httpErrorCode, errorMessage);
        deleteLater();
    });
}

bool LockEncryptFolderApiJob::finished()
{
    const int status = httpStatus(reply());
    if (status != 200) {
        qCWarning(lcCseJob) << "lock folder finished with code" << status << errorString()
                            << " for:" << path() << " for fileId: " << _fileId;
        emit error(_fileId, status, errorString());
        return true;
    }

    const QVariantMap top = QJsonDocument::fromJson(reply()->readAll()).object().toVariantMap();
    const QByteArray token = top.value(QStringLiteral("ocs"))
                                 .toMap()
                                 .value(QStringLiteral("data"))
                                 .toMap()
                                 .value(QStringLiteral("e2e-token"))
                                 .toByteArray();
    qCDebug(lcCseJob) << "lock folder finished with code" << status << " for:" << path()
                      << " for fileId: " << _fileId;

    ClientSideEncryption &identity = *account()->e2e();
    if (identity.getPublicKey().isNull()) {
        emit success(_fileId, token);
        return true;
    }
    const auto encrypted = EncryptionHelper::encryptStringAsymmetric(
        identity.getCertificateInformation(), identity.paddingMode(), identity, token);
    if (!encrypted) {
        qCWarning(lcCseJob) << "the lock token of" << _fileId << "could not be encrypted; unlocking again";
        releaseUnkeepableToken(token);
        return false;
    }
    if (_journalDb)
        _journalDb->setE2EeLockedFolder(_fileId, *encrypted);
    emit success(_fileId, token);
    return true;
}

// A lock whose token cannot be kept would stay behind unseen after a crash, blocking the folder
// for every client until the server lets it expire: give it back at once.
void LockEncryptFolderApiJob::releaseUnkeepableToken(const QByteArray &token)
{
    auto *unlockJob = new UnlockEncryptFolderApiJob(account(), _fileId, token, _journalDb, this);
    // The server granted the lock, but this client holds none: a failure found here, never 200.
    connect(unlockJob, &UnlockEncryptFolderApiJob::done, this, [this] {
        emit error(_fileId, unkeepableTokenError,
            tr("The folder lock could not be kept safely; the folder was unlocked again."));
        deleteLater();
    });
    unlockJob->start();
}

UnlockEncryptFolderApiJob::UnlockEncryptFolderApiJob(const AccountPtr &account, const QByteArray &fileId,
    const QByteArray &token, SyncJournalDb *journalDb, QObject *parent)
    : AbstractNetworkJob(account, lockPath(account, fileId), parent)
    , _fileId(fileId)
    , _token(token)
    , _journalDb(journalDb)
{
}

void UnlockEncryptFolderApiJob::setShouldRollbackMetadataChanges(bool shouldRollbackMetadataChanges)
{
    _shouldRollbackMetadataChanges = shouldRollbackMetadataChanges;
}

void UnlockEncryptFolderApiJob::start()
{
    QNetworkRequest request = ocsRequest();
    request.setRawHeader("e2e-token", _token);
    QUrl url = CseJobs::url(account(), path());
    if (_shouldRollbackMetadataChanges) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("abort"), QStringLiteral("true"));
        url.setQuery(query);
    }
    sendRequest("DELETE", url, request);
    AbstractNetworkJob::start();
    qCDebug(lcCseJob) << "unlock folder started for:" << path() << " for fileId: " << _fileId;
}

bool UnlockEncryptFolderApiJob::finished()
{
    const int status = httpStatus(reply());
    qCDebug(lcCseJob) << "unlock folder finished with code" << status << " for:" << path()
                      << " for fileId: " << _fileId;

    // 200 released the lock and 404 says there is none; after any other answer the lock may
    // still be held, so its token stays for a later pass.
    if ((status == 200 || status == 404) && _journalDb)
        _journalDb->deleteE2EeLockedFolder(_fileId);
    emit done();
    if (status == 200) {
        emit success(_fileId);
        return true;
    }
    qCWarning(lcCseJob) << "error unlocking file" << path() << errorString() << status << "Full Error Log"
                        << reply()->readAll();
    emit error(_fileId, status, errorString());
    return true;
}

} // namespace HVC
