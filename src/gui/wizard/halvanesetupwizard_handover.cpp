// The end of the account set-up: the local and remote folders, the account's registration and
// its first sync folder, and the ways out of the wizard.
#include "halvanesetupwizard.h"
#include "plaintextmessagebox.h"

#include "accountmanager.h"
#include "accountstate.h"
#include "desktopintegration.h"
#include "entityexistsjob.h"
#include "filesystembase.h"
#include "folderman.h"
#include "halvanewizard.h"
#include "mkcoljob.h"
#include "theme.h"
#include "utility.h"
#include "vfs.h"

#include <QDir>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QNetworkReply>

namespace HVC {

Q_DECLARE_LOGGING_CATEGORY(lcWizard)

namespace {
    QString withoutOuterSlashes(QString path)
    {
        while (path.startsWith(QLatin1Char('/')))
            path.remove(0, 1);
        while (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        return path;
    }

    void prepareLocalFolder(const QString &localFolder)
    {
        FileSystem::setFolderMinimumPermissions(localFolder);
        Utility::setupFavLink(localFolder);
    }
} // namespace

void HalvaneSetupWizard::slotCreateLocalAndRemoteFolders(
    const QString &localFolder, const QString &remoteFolder)
{
    qCInfo(lcWizard) << "Setup local sync folder for new hV connection " << localFolder;
    const QDir fi(localFolder);

    if (fi.exists()) {
        prepareLocalFolder(localFolder);
        _halvaneWizard->appendToConfigurationLog(
            tr("Local sync folder %1 already exists, setting it up for sync.<br/><br/>")
                .arg(Utility::escape(localFolder)));
    } else {
        auto res = tr("Creating local sync folder %1 …").arg(localFolder);
        if (fi.mkpath(localFolder)) {
            prepareLocalFolder(localFolder);
            res += tr("OK");
        } else {
            res += tr("failed.");
            qCWarning(lcWizard) << "Failed to create " << fi.path();
            _halvaneWizard->displayError(
                tr("Could not create local folder %1").arg(Utility::escape(localFolder)), false);
            _halvaneWizard->appendToConfigurationLog(res);
            finalizeSetup(false);
            return;
        }
        _halvaneWizard->appendToConfigurationLog(res);
    }

    const auto account = _halvaneWizard->account();
    qCInfo(lcWizard) << "Sanitize got URL path:"
                     << QString(account->url().toString(QUrl::RemoveUserInfo) + QLatin1Char('/')
                            + account->davPath() + remoteFolder);
    const auto newDavPath = withoutOuterSlashes(account->davPath());
    const auto newRemoteFolder = withoutOuterSlashes(remoteFolder);
    const QString joined = newDavPath + QLatin1Char('/') + newRemoteFolder;
    qCInfo(lcWizard) << "Sanitized to URL path:"
                     << QString(account->url().toString(QUrl::RemoveUserInfo) + QLatin1Char('/') + joined);

    auto *job = new EntityExistsJob(account, joined, this);
    connect(job, &EntityExistsJob::exists, this, &HalvaneSetupWizard::slotRemoteFolderExists);
    job->start();
}

void HalvaneSetupWizard::slotRemoteFolderExists(QNetworkReply *reply)
{
    auto *job = qobject_cast<EntityExistsJob *>(sender());
    const auto error = reply->error();

    if (error == QNetworkReply::NoError) {
        qCInfo(lcWizard) << "Remote folder found, all cool!";
        finalizeSetup(true);
    } else if (error == QNetworkReply::ContentNotFoundError) {
        if (_remoteFolder.isEmpty()) {
            _halvaneWizard->displayError(Utility::escape(tr("No remote folder specified!")), false);
            finalizeSetup(false);
        } else {
            createRemoteFolder();
        }
    } else {
        const auto errorString = job ? job->errorString() : reply->errorString();
        _halvaneWizard->displayError(Utility::escape(tr("Error: %1").arg(errorString)), false);
        finalizeSetup(false);
    }
}

void HalvaneSetupWizard::createRemoteFolder()
{
    _halvaneWizard->appendToConfigurationLog(tr("creating folder on Brevora: %1").arg(_remoteFolder));

    auto *job = new MkColJob(_halvaneWizard->account(), _remoteFolder, this);
    connect(job, &MkColJob::finishedWithError, this, &HalvaneSetupWizard::slotCreateRemoteFolderFinished);
    connect(job, &MkColJob::finishedWithoutError, this, [this] {
        _halvaneWizard->appendToConfigurationLog(
            tr("Remote folder %1 created successfully.").arg(_remoteFolder));
        finalizeSetup(true);
    });
    job->start();
}

void HalvaneSetupWizard::slotCreateRemoteFolderFinished(QNetworkReply *reply)
{
    const auto error = reply->error();
    qCWarning(lcWizard) << "** webdav mkdir request finished " << error;

    bool success = false;
    if (error == QNetworkReply::ContentOperationNotPermittedError) {
        _halvaneWizard->appendToConfigurationLog(
            tr("The remote folder %1 already exists. Connecting it for syncing.").arg(_remoteFolder));
        success = true;
    } else if (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError) {
        // The folder is not there (refused, conflicting parent, ...): registering it would sync
        // against nothing. The page stays, with the folder, so that Connect can try again.
        const auto message =
            tr("The folder creation resulted in HTTP error code %1").arg(static_cast<int>(error));
        _halvaneWizard->displayError(message, false);
        _halvaneWizard->appendToConfigurationLog(message);
    } else if (error == QNetworkReply::OperationCanceledError) {
        _halvaneWizard->displayError(tr("The remote folder creation failed because the provided credentials "
                                        "are wrong!<br/>Please go back and check your credentials.</p>"),
            false);
        _halvaneWizard->appendToConfigurationLog(tr(
            "<p><font color=\"red\">Remote folder creation failed probably because the provided credentials "
            "are wrong.</font><br/>Please go back and check your credentials.</p>"));
    } else {
        const auto message = tr("Remote folder %1 creation failed with error <tt>%2</tt>.")
                                 .arg(Utility::escape(_remoteFolder))
                                 .arg(static_cast<int>(error));
        _halvaneWizard->appendToConfigurationLog(message);
        _halvaneWizard->displayError(message, false);
    }
    finalizeSetup(success);
}

void HalvaneSetupWizard::finalizeSetup(bool success)
{
    const auto localFolder = _halvaneWizard->property("localFolder").toString();
    if (success) {
        if (!localFolder.isEmpty() && !_remoteFolder.isEmpty()) {
            _halvaneWizard->appendToConfigurationLog(
                tr("A sync connection from %1 to remote directory %2 was set up.")
                    .arg(localFolder, _remoteFolder));
        }
        _halvaneWizard->appendToConfigurationLog(QStringLiteral(" "));
        _halvaneWizard->appendToConfigurationLog(QStringLiteral("<p><font color=\"green\"><b>")
            + tr("Successfully connected to %1!").arg(Theme::instance()->appNameGUI())
            + QStringLiteral("</b></font></p>"));
        _halvaneWizard->successfulStep();
    } else {
        _halvaneWizard->appendToConfigurationLog(QStringLiteral("<p><font color=\"red\">")
            + tr("Connection to %1 could not be established. Please check again.")
                  .arg(Theme::instance()->appNameGUI())
            + QStringLiteral("</font></p>"));
    }
}

bool HalvaneSetupWizard::ensureStartFromScratch(const QString &localFolder)
{
    auto *folderMan = FolderMan::instance();
    while (!folderMan->startFromScratch(localFolder)) {
        const auto button = PlainTextMessageBox::question(nullptr, tr("Folder rename failed"),
            tr("Cannot remove and back up the folder because the folder or a file in it is open in another "
               "program. Please close the folder or file and hit retry or cancel the setup."),
            QMessageBox::Retry | QMessageBox::Abort, QMessageBox::Retry);
        if (button != QMessageBox::Retry)
            return false;
    }
    return true;
}

AccountState *HalvaneSetupWizard::applyAccountChanges()
{
    const auto newAccount = _halvaneWizard->account();
    // The pages may still act on the wizard's account; they must not touch the saved one.
    _halvaneWizard->setAccount(AccountManager::createAccount());

    auto *manager = AccountManager::instance();
    auto *newState = manager->addAccount(newAccount);
    if (newAccount->isPublicShareLink())
        qCInfo(lcWizard) << "setting up public share link account";
    manager->saveAccount(newAccount);
    return newState;
}

void HalvaneSetupWizard::slotAssistantFinished(int result)
{
    if (result == QDialog::Accepted) {
        auto *accountState = applyAccountChanges();
        const auto localFolder = FolderDefinition::prepareLocalPath(_halvaneWizard->localFolder());

        bool startFromScratch = _halvaneWizard->field(QStringLiteral("HVSyncFromScratch")).toBool();
        if (!startFromScratch || ensureStartFromScratch(localFolder)) {
            qCInfo(lcWizard) << "Adding folder definition for" << localFolder << _remoteFolder;
            auto *folderMan = FolderMan::instance();
            FolderDefinition definition;
            definition.localPath = localFolder;
            definition.targetPath = FolderDefinition::prepareTargetPath(_remoteFolder);
            definition.ignoreHiddenFiles = folderMan->ignoreHiddenFiles();
            if (_halvaneWizard->useVirtualFileSync())
                definition.virtualFilesMode = bestAvailableVfsMode();

            if (auto *folder = folderMan->addFolder(accountState, definition)) {
                if (definition.virtualFilesMode != Vfs::Off && _halvaneWizard->useVirtualFileSync())
                    folder->setRootPinState(PinState::OnlineOnly);
                folder->journalDb().setSelectiveSyncList(
                    SyncJournalDb::SelectiveSyncBlackList, _halvaneWizard->selectiveSyncBlacklist());
                if (!_halvaneWizard->isConfirmBigFolderChecked()) {
                    folder->journalDb().setSelectiveSyncList(
                        SyncJournalDb::SelectiveSyncWhiteList, QStringList() << QStringLiteral("/"));
                }
            }
            _halvaneWizard->appendToConfigurationLog(
                tr("<font color=\"green\"><b>Local sync folder %1 successfully created!</b></font>")
                    .arg(localFolder));
        }
    } else {
        qCInfo(lcWizard) << "Rejected the new config, use the old!";
    }

    // A closed dialog has finished already; ending it again would report its end once more.
    if (_halvaneWizard->isVisible())
        static_cast<QDialog *>(_halvaneWizard)->done(result);
    emit halvaneWizardDone(result);
}

void HalvaneSetupWizard::slotSkipFolderConfiguration()
{
    applyAccountChanges();
    disconnect(
        _halvaneWizard, &HalvaneWizard::basicSetupFinished, this, &HalvaneSetupWizard::slotAssistantFinished);
    static_cast<QDialog *>(_halvaneWizard)->done(QDialog::Rejected);
    emit halvaneWizardDone(QDialog::Accepted);
}

} // namespace HVC
