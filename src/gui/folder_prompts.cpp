// What a folder asks the user while its engine waits: whether a mass deletion may go on, and
// what becomes of folders too big (or too far away) to sync without consent.
#include "folder.h"

#include "activity.h"
#include "configfile.h"
#include "filesystem.h"
#include "folderman.h"
#include "logger.h"
#include "plaintextmessagebox.h"
#include "theme.h"
#include "usermodel.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>

namespace HVC {

Q_DECLARE_LOGGING_CATEGORY(lcFolder)

void Folder::slotAboutToRemoveAllFiles(SyncFileItem::Direction direction, std::function<void(bool)> callback)
{
    const bool fromServer = direction == SyncFileItem::Down;
    const QString message = fromServer
        ? tr(
            "A large number of files in the server have been deleted.\nPlease confirm if you'd like to proceed "
            "with these deletions.\nAlternatively, you can restore all deleted files by uploading from '%1' "
            "folder to the server.")
        : tr(
            "A large number of files in your local '%1' folder have been deleted.\nPlease confirm if you'd like "
            "to proceed with these deletions.\nAlternatively, you can restore all deleted files by downloading "
            "them from the server.");
    const QString keepText = fromServer ? tr("Restore Files to Server") : tr("Restore Files from Server");

    auto *box = PlainTextMessageBox::create(
        QMessageBox::Warning, tr("Remove all files?"), message.arg(shortGuiLocalPath()));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowFlags(box->windowFlags() | Qt::WindowStaysOnTopHint);
    auto *proceedButton = box->addButton(tr("Proceed with Deletion"), QMessageBox::DestructiveRole);
    auto *keepButton = box->addButton(keepText, QMessageBox::AcceptRole);
    // Escape closes the question without an answer: the run is cancelled and asks again next time.
    auto *escape = new QShortcut(QKeySequence::Cancel, box);
    connect(escape, &QShortcut::activated, box, &QDialog::reject);

    const bool wasPaused = _definition.paused;
    if (!wasPaused)
        applySyncPaused(true);

    QPointer<Folder> self = this;
    connect(box, &QDialog::finished, this, [self, box, proceedButton, keepButton, callback, wasPaused] {
        // Only the explicit choice deletes: any other way of closing the box keeps the files.
        const auto *clicked = box->clickedButton();
        const bool proceed = clicked == proceedButton;
        const bool restore = clicked == keepButton;
        qCInfo(lcFolder) << "Answer to the mass-deletion question:"
                         << (proceed          ? "proceed"
                                    : restore ? "restore"
                                              : "closed, cancelling the run");
        callback(!proceed);
        if (!self)
            return;
        if (restore) {
            FileSystem::setFolderMinimumPermissions(self->path());
            self->_journal.clearFileTable();
            self->_lastEtag.clear();
            FolderMan::instance()->scheduleFolder(self);
        }
        self->setSyncPaused(wasPaused);
    });
    connect(this, &QObject::destroyed, box, &QObject::deleteLater);
    box->open();
}

bool Folder::isInBlockOrAllowList(const QString &path, bool *ok)
{
    bool blockOk = false;
    bool allowOk = false;
    const auto blockList = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &blockOk);
    const auto allowList = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &allowOk);
    *ok = blockOk && allowOk;
    return blockList.contains(path) || allowList.contains(path);
}

bool Folder::addToUndecidedList(const QString &path)
{
    bool ok = false;
    auto undecided = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &ok);
    if (!ok)
        return false;
    if (!undecided.contains(path)) {
        undecided.append(path);
        _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, undecided);
        emit newBigFolderDiscovered(path);
    }
    return true;
}

void Folder::slotNewBigFolderDiscovered(const QString &path, bool isExternal)
{
    const QString folderPath = Utility::trailingSlashPath(path);

    bool listsOk = false;
    if (!isInBlockOrAllowList(folderPath, &listsOk) && listsOk) {
        bool ok = false;
        auto blockList = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        blockList.append(folderPath);
        _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blockList);
    }

    if (!addToUndecidedList(folderPath))
        return;

    QString notice = isExternal ? tr("A folder from an external storage has been added.\n")
                                : tr("A new folder larger than %1 MB has been added: %2.\n")
                                      .arg(ConfigFile().newBigFolderSizeLimit().second)
                                      .arg(path);
    notice += tr("Please go in the settings to select it if you wish to download it.");
    Logger::instance()->postGuiLog(Theme::instance()->appNameGUI(), notice);
}

void Folder::slotExistingFolderNowBig(const QString &folderPath)
{
    const QString trailingPath = Utility::trailingSlashPath(folderPath);
    const bool stopSyncing = ConfigFile().stopSyncingExistingFoldersOverLimit();

    bool listsOk = false;
    if (isInBlockOrAllowList(trailingPath, &listsOk))
        return;

    if (listsOk) {
        const auto type =
            stopSyncing ? SyncJournalDb::SelectiveSyncBlackList : SyncJournalDb::SelectiveSyncWhiteList;
        bool ok = false;
        auto list = _journal.getSelectiveSyncList(type, &ok);
        list.append(trailingPath);
        _journal.setSelectiveSyncList(type, list);
        if (stopSyncing) {
            slotTerminateSync();
            scheduleThisFolderSoon();
        }
    }

    if (!addToUndecidedList(trailingPath))
        return;

    postExistingFolderNowBigNotification(folderPath);
    postExistingFolderNowBigActivity(folderPath);
}

void Folder::postExistingFolderNowBigNotification(const QString &folderPath) const
{
    const ConfigFile config;
    const QString consequence = config.stopSyncingExistingFoldersOverLimit()
        ? QStringLiteral("Synchronisation of this folder has been disabled.")
        : QStringLiteral("Synchronisation of this folder can be disabled in the settings window.");
    const QString text = tr("A folder has surpassed the set folder size limit of %1MB: %2.\n%3")
                             .arg(config.newBigFolderSizeLimit().second)
                             .arg(folderPath, consequence);
    Logger::instance()->postGuiLog(Theme::instance()->appNameGUI(), text);
}

void Folder::postExistingFolderNowBigActivity(const QString &folderPath) const
{
    const ConfigFile config;
    Activity activity;
    activity.type = Activity::NotificationType;
    ActivityLink keep;
    keep.label = tr("Keep syncing");
    keep.verb = "WHITELIST_FOLDER";
    activity.links.append(keep);
    if (!config.stopSyncingExistingFoldersOverLimit()) {
        ActivityLink stop;
        stop.label = tr("Stop syncing");
        stop.verb = "BLACKLIST_FOLDER";
        stop.primary = true;
        activity.links.append(stop);
    }
    activity.dateTime = QDateTime::currentDateTime();
    activity.subject = tr("The folder %1 has surpassed the set folder size limit of %2MB.")
                           .arg(folderPath)
                           .arg(config.newBigFolderSizeLimit().second);
    activity.message = tr("Would you like to stop syncing this folder?");
    activity.accountName = _accountState->account()->displayName();
    activity.folderAlias = alias();
    activity.filePath = cleanPath() + QLatin1Char('/') + Utility::trailingSlashPath(folderPath);
    activity.id = qint64(qHash(activity.filePath, 0));

    if (User *user = UserModel::instance()->findUserForAccount(_accountState.data()))
        user->slotAddNotification(this, activity);
    else
        qCInfo(lcFolder) << "No tray user to ask in:" << activity.subject;
}

} // namespace HVC
