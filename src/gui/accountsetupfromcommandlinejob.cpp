// One account set-up from the command line.
#include "accountsetupfromcommandlinejob.h"

#include "accountmanager.h"
#include "accountstate.h"
#include "desktopintegration.h"
#include "filesystembase.h"
#include "folderman.h"
#include "jsonapijob.h"
#include "propfindjob.h"
#include "servermove.h"
#include "ssldialogerrorhandler.h"
#include "vfs.h"
#include "webflowcredentials.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace HVC {

Q_LOGGING_CATEGORY(lcAccountSetupCommandLineJob, "brevora.gui.accountsetupcommandlinejob", QtInfoMsg)

namespace {
    constexpr int ocsSuccessStatus = 100;

    // The status names the server's texts; on a terminal their control and format characters
    // could rewrite what the user sees, so each becomes U+FFFD.
    QString terminalSafe(const QString &text)
    {
        QString result;
        result.reserve(text.size());
        for (const char32_t c : text.toUcs4()) {
            if (QChar::isPrint(c) || c == U' ')
                result.append(QString::fromUcs4(&c, 1));
            else
                result.append(QChar::ReplacementCharacter);
        }
        return result;
    }

    // Why the user request failed, for the status line: the job's own reason (a time-out, a reply
    // larger than it may be), the HTTP status with the network error, the network error alone, or
    // the status the server put in its answer.
    QString userNameFailureCause(const JsonApiJob &job, int ocsStatus)
    {
        // The job ended the reply itself: the network library's text tells only how it ended.
        if (job.timedOut() || job.replyRefused())
            return job.errorString();
        const QNetworkReply *reply = job.reply();
        if (reply && reply->error() != QNetworkReply::NoError) {
            const int httpCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (httpCode >= 400)
                return QStringLiteral("The server answered HTTP %1: %2").arg(httpCode).arg(job.errorString());
            // The network library's own text ("Connection closed"): the program's says only that
            // something went wrong.
            return QStringLiteral("The connection failed: %1").arg(reply->errorString());
        }
        if (ocsStatus == 0)
            return QStringLiteral("The server's answer holds no status.");
        return QStringLiteral("The server answered with status %1.").arg(ocsStatus);
    }

    // Stands in for the certificate dialog while the set-up runs, since nobody would answer it:
    // it refuses every certificate and reports the errors.
    class RefusingSslErrorHandler : public AbstractSslErrorHandler
    {
    public:
        explicit RefusingSslErrorHandler(std::function<void(const QList<QSslError> &)> refused)
            : _refused(std::move(refused))
        {
        }

        bool handleErrors(
            QList<QSslError> errors, const QSslConfiguration &, QList<QSslCertificate> *, AccountPtr) override
        {
            _refused(errors);
            return false;
        }

    private:
        std::function<void(const QList<QSslError> &)> _refused;
    };
} // namespace

AccountSetupFromCommandLineJob::AccountSetupFromCommandLineJob(QString appPassword, QString userId,
    QUrl serverUrl, QString localDirPath, bool isVfsEnabled, QString remoteDirPath, QObject *parent)
    : QObject(parent)
    , _appPassword(std::move(appPassword))
    , _userId(std::move(userId))
    , _serverUrl(std::move(serverUrl))
    , _localDirPath(std::move(localDirPath))
    , _isVfsEnabled(isVfsEnabled)
    , _remoteDirPath(std::move(remoteDirPath))
{
}

void AccountSetupFromCommandLineJob::handleAccountSetupFromCommandLine()
{
    const auto userAtHost = QStringLiteral("%1@%2").arg(_userId, _serverUrl.host(QUrl::FullyDecoded));
    if (AccountManager::instance()->accountFromUserId(userAtHost)) {
        printAccountSetupFromCommandLineStatusAndExit(
            QStringLiteral("Account %1 already exists!").arg(QDir::toNativeSeparators(_userId)), true);
        return;
    }

    if (!_localDirPath.isEmpty() && !prepareLocalFolder())
        return;

    auto *credentials = new WebFlowCredentials(_userId, _appPassword);
    _account = AccountManager::createAccount();
    _account->setSslErrorHandler(new RefusingSslErrorHandler(
        [job = QPointer<AccountSetupFromCommandLineJob>(this)](const QList<QSslError> &errors) {
            if (!job)
                return;
            for (const auto &error : errors) {
                if (!job->_refusedCertificateErrors.contains(error.errorString()))
                    job->_refusedCertificateErrors.append(error.errorString());
            }
        }));
    _account->setCredentials(credentials);
    _account->setUrl(_serverUrl);
    fetchUserName();
}

bool AccountSetupFromCommandLineJob::prepareLocalFolder()
{
    const QDir dir(_localDirPath);
    // Hidden and system entries do not make a folder "used": a fresh home folder has some.
    if (dir.exists()
        && !dir.entryList(QDir::Files | QDir::Dirs | QDir::Drives | QDir::NoDotAndDotDot).isEmpty()) {
        printAccountSetupFromCommandLineStatusAndExit(
            QStringLiteral("Local folder %1 already exists and is non-empty!")
                .arg(QDir::toNativeSeparators(_localDirPath)),
            true);
        return false;
    }
    qCInfo(lcAccountSetupCommandLineJob) << "Creating folder" << _localDirPath;
    if (dir.exists()) {
        _userFolderPermissions = QFile::permissions(_localDirPath);
    } else {
        // One level at a time, so that a failure takes back exactly the folders made here.
        QStringList missing;
        for (QFileInfo info(_localDirPath); !info.exists() && !info.isSymLink();
             info.setFile(info.absolutePath())) {
            missing.prepend(info.absoluteFilePath());
            if (info.isRoot())
                break;
        }
        for (const auto &path : std::as_const(missing)) {
            if (QDir().mkdir(path)) {
                _madeFolders.prepend(path);
            } else if (!QFileInfo(path).isDir()) {
                break;
            }
        }
        if (!QFileInfo(_localDirPath).isDir()) {
            printAccountSetupFromCommandLineStatusAndExit(
                QStringLiteral("Folder creation failed. Could not create local folder %1")
                    .arg(QDir::toNativeSeparators(_localDirPath)),
                true);
            return false;
        }
    }
    FileSystem::setFolderMinimumPermissions(_localDirPath);
    return true;
}

void AccountSetupFromCommandLineJob::removeWhatThePreparationLeft()
{
    if (_userFolderPermissions)
        QFile::setPermissions(_localDirPath, *_userFolderPermissions);
    _userFolderPermissions.reset();
    // Deepest first; rmdir refuses a folder that holds anything, and so then does every parent.
    for (const auto &path : std::as_const(_madeFolders)) {
        if (!QDir().rmdir(path)) {
            qCInfo(lcAccountSetupCommandLineJob) << "Keeping folder" << path << "which is no longer empty";
            break;
        }
    }
    _madeFolders.clear();
}

void AccountSetupFromCommandLineJob::fetchUserName()
{
    auto *job = new JsonApiJob(_account, QStringLiteral("/ocs/v1.php/cloud/user"));
    connect(job, &JsonApiJob::jsonReceived, this, [this, job](const QJsonDocument &json, int statusCode) {
        job->deleteLater();
        if (failedOnUntrustedCertificate())
            return;
        if (statusCode != ocsSuccessStatus) {
            printAccountSetupFromCommandLineStatusAndExit(
                QStringLiteral("Could not fetch username. ") + userNameFailureCause(*job, statusCode), true);
            return;
        }
        const auto data =
            json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
        _account->setDavUser(data.value(QStringLiteral("id")).toString());
        _account->setDavDisplayName(data.value(QStringLiteral("display-name")).toString());
        checkLastModifiedWithPropfind();
    });
    job->start();
}

void AccountSetupFromCommandLineJob::checkLastModifiedWithPropfind()
{
    auto *job = new PropfindJob(_account, QStringLiteral("/"), this);
    job->setIgnoreCredentialFailure(true);
    job->setFollowRedirects(false);
    job->setProperties({QByteArrayLiteral("getlastmodified")});
    connect(job, &PropfindJob::result, this,
        &AccountSetupFromCommandLineJob::accountSetupFromCommandLinePropfindHandleSuccess);
    connect(job, &PropfindJob::finishedWithError, this,
        &AccountSetupFromCommandLineJob::accountSetupFromCommandLinePropfindHandleFailure);
    job->start();
}

bool AccountSetupFromCommandLineJob::failedOnUntrustedCertificate()
{
    if (_refusedCertificateErrors.isEmpty())
        return false;
    printAccountSetupFromCommandLineStatusAndExit(
        QStringLiteral("Account %1 setup from command line failed with error: %2.")
            .arg(_account->displayName(),
                tr("The server's certificate is not trusted (%1). A set-up from the command line cannot ask "
                   "whether to trust it: trust it on this system, or add the account in the setup wizard")
                    .arg(_refusedCertificateErrors.join(QStringLiteral("; ")))),
        true);
    return true;
}

void AccountSetupFromCommandLineJob::accountSetupFromCommandLinePropfindHandleSuccess()
{
    // From now on the account is the program's: a certificate question goes to the user.
    _account->setSslErrorHandler(new SslDialogErrorHandler);
    auto *manager = AccountManager::instance();
    auto *accountState = manager->addAccount(_account);
    // Exactly one of the two answers of the keychain write comes; the other connection goes with it.
    auto *waitingForKeychain = new QObject(this);
    auto *credentials = _account->credentials();
    connect(
        credentials, &AbstractCredentials::credentialsPersisted, waitingForKeychain,
        [this, accountState, waitingForKeychain] {
            waitingForKeychain->deleteLater();
            if (!_localDirPath.isEmpty()) {
                setupLocalSyncFolder(accountState);
                return;
            }
            qCInfo(lcAccountSetupCommandLineJob) << "Set up a new account without a folder.";
            printAccountSetupFromCommandLineStatusAndExit(
                QStringLiteral("Account %1 setup from command line success.").arg(_account->displayName()),
                false);
        },
        Qt::SingleShotConnection);
    if (auto *webFlow = qobject_cast<WebFlowCredentials *>(credentials)) {
        connect(
            webFlow, &WebFlowCredentials::persistFailed, waitingForKeychain,
            [this, accountState, waitingForKeychain](const QStringList &errors) {
                waitingForKeychain->deleteLater();
                keychainWriteFailed(accountState, errors);
            },
            Qt::SingleShotConnection);
    }
    manager->save(true);
}

void AccountSetupFromCommandLineJob::keychainWriteFailed(
    AccountState *accountState, const QStringList &errors)
{
    // An account without its stored password could never sign in again, and it would make a
    // retry of this set-up "already exist": it is taken back. The app password stays valid.
    AccountManager::instance()->deleteAccount(accountState, AccountManager::AppToken::Keep);
    printAccountSetupFromCommandLineStatusAndExit(
        QStringLiteral("Account %1 setup from command line failed with error: %2")
            .arg(_account->displayName(), errors.join(QLatin1Char(' '))),
        true);
}

void AccountSetupFromCommandLineJob::accountSetupFromCommandLinePropfindHandleFailure()
{
    auto *job = qobject_cast<PropfindJob *>(sender());
    if (!job) {
        printAccountSetupFromCommandLineStatusAndExit(
            QStringLiteral(
                "Cannot check for authed redirects. This slot should be invoked from PropfindJob!"),
            true);
        return;
    }
    if (failedOnUntrustedCertificate())
        return;
    auto *reply = job->reply();
    QString errorMessage;
    const auto target =
        reply ? reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl() : QUrl();
    if (target.isEmpty()) {
        if (reply && reply->error() == QNetworkReply::ContentNotFoundError) {
            accountSetupFromCommandLinePropfindHandleSuccess();
            return;
        }
        if (reply && reply->error() != QNetworkReply::NoError) {
            errorMessage = _account->credentials()->stillValid(reply)
                ? job->errorStringParsingBody()
                : tr("Access forbidden by server. To verify that you have proper access, "
                     "<a href=\"%1\">click here</a> to access the service with your browser.")
                      .arg(_account->url().toString().toHtmlEscaped());
        } else {
            errorMessage = tr("There was an invalid response to an authenticated WebDAV request");
        }
    } else {
        const auto redirectUrl = reply->url().resolved(target);
        qCInfo(lcAccountSetupCommandLineJob)
            << "Authed request was redirected to" << redirectUrl.toString(QUrl::RemoveUserInfo);
        // The app password goes wherever the account's URL points.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QString refusal =
            serverMoveRefusal(reply->url(), redirectUrl, status, ServerMoveKind::AuthenticatedRedirect);
        if (!refusal.isEmpty()) {
            printAccountSetupFromCommandLineStatusAndExit(
                QStringLiteral("Account %1 setup from command line failed with error: %2.")
                    .arg(_account->displayName(),
                        tr("The authenticated request to the server was redirected to \"%1\" from \"%2\" "
                           "(HTTP %3), which is not followed: %4")
                            .arg(redirectUrl.toString(QUrl::RemoveUserInfo),
                                reply->url().toString(QUrl::RemoveUserInfo), QString::number(status),
                                refusal)),
                true);
            return;
        }
        // The DAV path begins with its own "/"; a target that ends with it names the new server
        // root. It depends on the user, so it is worked out per set-up.
        const auto davPathEnding = _account->davPath();
        auto path = redirectUrl.path(QUrl::FullyDecoded);
        if (path.endsWith(davPathEnding)) {
            path.chop(davPathEnding.size());
            auto newUrl = redirectUrl;
            newUrl.setPath(path);
            qCInfo(lcAccountSetupCommandLineJob)
                << "Setting account url to" << newUrl.toString(QUrl::RemoveUserInfo);
            _account->setUrl(newUrl);
            checkLastModifiedWithPropfind();
            return;
        }
        errorMessage =
            tr("The authenticated request to the server was redirected to \"%1\". The URL is bad, the server "
               "is misconfigured.")
                .arg(redirectUrl.toString(QUrl::RemoveUserInfo).toHtmlEscaped());
    }
    printAccountSetupFromCommandLineStatusAndExit(
        QStringLiteral("Account %1 setup from command line failed with error: %2.")
            .arg(_account->displayName(), errorMessage),
        true);
}

void AccountSetupFromCommandLineJob::setupLocalSyncFolder(AccountState *accountState)
{
    auto *folderMan = FolderMan::instance();
    FolderDefinition definition;
    definition.localPath = FolderDefinition::prepareLocalPath(_localDirPath);
    definition.targetPath =
        FolderDefinition::prepareTargetPath(_remoteDirPath.isEmpty() ? QStringLiteral("/") : _remoteDirPath);
    definition.virtualFilesMode = _isVfsEnabled ? bestAvailableVfsMode() : Vfs::Off;
    definition.ignoreHiddenFiles = folderMan->ignoreHiddenFiles();
    definition.alias = QString::number(folderMan->map().size());

    const bool wasSyncEnabled = folderMan->isSyncEnabled();
    folderMan->setSyncEnabled(false);
    auto *folder = folderMan->addFolder(accountState, definition);
    // A running client carries on syncing its other folders, and this one.
    if (_ending == Ending::KeepRunning)
        folderMan->setSyncEnabled(wasSyncEnabled);
    if (!folder) {
        // The app password was given for this set-up: removing the account must not revoke it.
        AccountManager::instance()->deleteAccount(accountState, AccountManager::AppToken::Keep);
        printAccountSetupFromCommandLineStatusAndExit(
            QStringLiteral("Account %1 setup from command line failed, due to folder creation failure.")
                .arg(_account->displayName()),
            true);
        return;
    }
    if (definition.virtualFilesMode != Vfs::Off)
        folder->setRootPinState(PinState::OnlineOnly);
    folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, {QStringLiteral("/")});
    // Bookmarked only now: a set-up that fails leaves the file manager as it was.
    Utility::setupFavLink(_localDirPath);
    _madeFolders.clear();
    _userFolderPermissions.reset();
    qCInfo(lcAccountSetupCommandLineJob).noquote()
        << QStringLiteral("Folder %1 setup from command line success.").arg(definition.localPath);
    printAccountSetupFromCommandLineStatusAndExit(
        QStringLiteral("Account %1 setup from command line success.").arg(_account->displayName()), false);
}

void AccountSetupFromCommandLineJob::printAccountSetupFromCommandLineStatusAndExit(
    const QString &status, bool isFailure)
{
    if (isFailure)
        qCWarning(lcAccountSetupCommandLineJob) << status;
    else
        qCInfo(lcAccountSetupCommandLineJob) << status;

    if (isFailure) {
        removeWhatThePreparationLeft();
        // The log may go to a file: whoever ran the set-up learns why it failed on the terminal.
        if (_ending == Ending::EndProcess) {
            const QByteArray line = terminalSafe(status).toUtf8() + '\n';
            std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
            std::fflush(stderr);
        }
    }

    QTimer::singleShot(0, this, [this, isFailure] {
        deleteLater();
        if (_ending == Ending::KeepRunning)
            return;
        if (isFailure)
            QCoreApplication::exit(1);
        else
            QCoreApplication::quit();
    });
}

} // namespace HVC
