// The account page's selective-sync areas: the removal warning with Apply and Cancel, the notice
// of big and external folders awaiting a decision, and the black-list update after a run ended.
#include "accountsettings.h"

#include "accountsettingsform.h"
#include "accountstate.h"
#include "configfile.h"
#include "folder.h"
#include "folderman.h"
#include "utility.h"

#include <QLabel>
#include <QLoggingCategory>
#include <QPropertyAnimation>
#include <QPushButton>

namespace HVC {

// Keeps the selective-sync areas of the page in step with the model and the folders' journals. One
// path reads the journals and writes the notice about undecided folders, whose links
// slotLinkActivated follows. Another reacts to check boxes and slides the area with Apply and
// Cancel in or out, depending on whether the model is dirty. The last one stores a new black list:
// it waits for the running sync to end, with one pending request per folder alias in
// _folderConnections, then writes the lists and schedules the folder.
Q_DECLARE_LOGGING_CATEGORY(lcAccountSettings)

void AccountSettings::refreshSelectiveSyncStatus()
{
    _ui->bigFolderUi->setVisible(false);
    QString notSynced;
    QString grown;
    for (Folder *folder : FolderMan::instance()->map()) {
        // The folder map spans all accounts, so folders of other accounts are skipped.
        if (folder->accountState() != _accountState)
            continue;
        bool ok = false;
        const auto undecided =
            folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &ok);
        auto blackList = folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        // binary_search below needs a sorted list; on an unsorted one it could miss entries and
        // sort folders into the wrong message.
        std::sort(blackList.begin(), blackList.end());
        for (const auto &entry : undecided) {
            QString displayPath = entry;
            if (displayPath.endsWith(QLatin1Char('/')))
                displayPath.chop(1);
            QString item = Utility::escape(displayPath);
            // Just paths that have a row in the tree become links, since slotLinkActivated needs a
            // row to jump to. "Photos/" in the folder with alias "2" gives the target
            // "Photos?folder=2". Both values go into a single arg() call, so a path that itself
            // contains "%2" is not filled in with the alias.
            if (_model->indexForPath(folder, displayPath).isValid()) {
                item = QStringLiteral("<a href=\"%1?folder=%2\">%1</a>")
                           .arg(Utility::escape(displayPath), Utility::escape(folder->alias()));
            }
            // An undecided entry that is also black-listed was not synchronized; one that is not
            // on the black list has grown past the limit. The raw entry is compared, with its
            // trailing "/", as both lists come from the journal.
            QString &list =
                std::binary_search(blackList.cbegin(), blackList.cend(), entry) ? notSynced : grown;
            if (!list.isEmpty())
                list += QStringLiteral(", ");
            list += item;
        }
    }

    const ConfigFile config;
    QString message;
    if (!notSynced.isEmpty()) {
        // The wording follows the settings: without confirmation for external storage size is the
        // one reason given, with it and a size limit both are named, and with it but no limit
        // external storage alone.
        if (!config.confirmExternalStorage()) {
            message = tr("There are folders that were not synchronized because they are too big: ");
        } else if (config.newBigFolderSizeLimit().first) {
            message = tr(
                "There are folders that were not synchronized because they are too big or external storages: ");
        } else {
            message = tr("There are folders that were not synchronized because they are external storages: ");
        }
        message += notSynced;
    }
    if (!grown.isEmpty()) {
        if (!message.isEmpty())
            message += QLatin1Char('\n');
        message += tr("There are folders that have grown in size beyond %1MB: %2")
                       .arg(QString::number(config.newBigFolderSizeLimit().second), grown);
    }
    _ui->selectiveSyncNotification->setText(message);
    _ui->bigFolderUi->setVisible(!message.isEmpty());
}

// Runs for changes of a check state; other role changes leave the area alone. The warning label
// appears when a box was unchecked while connected and the model is dirty.
void AccountSettings::slotSelectiveSyncChanged(
    const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles)
{
    Q_UNUSED(bottomRight);
    if (!roles.contains(Qt::CheckStateRole))
        return;
    const auto *info = _model->infoForIndex(topLeft);
    if (!info)
        return;
    if (_model->isDirty() && _accountState->isConnected() && info->_checked == Qt::Unchecked)
        _ui->selectiveSyncLabel->show();

    const bool shouldBeVisible = _model->isDirty();
    const bool wasVisible = _ui->selectiveSyncStatus->isVisible();
    // Shown before its size hint is taken and the animation starts. Hiding waits for the end of
    // the animation, so that the area can be seen shrinking.
    if (shouldBeVisible)
        _ui->selectiveSyncStatus->setVisible(true);
    _ui->selectiveSyncApply->setEnabled(true);
    _ui->selectiveSyncButtons->setVisible(true);

    if (shouldBeVisible != wasVisible) {
        auto *status = _ui->selectiveSyncStatus;
        const QSize hint = status->sizeHint();
        // The animation has no start value and begins at the property's current one, so growing
        // needs a maximum height of 0 first.
        if (shouldBeVisible)
            status->setMaximumHeight(0);
        auto *animation = new QPropertyAnimation(status, "maximumHeight", status);
        animation->setEndValue(_model->isDirty() ? hint.height() : 0);
        animation->start(QAbstractAnimation::DeleteWhenStopped);
        connect(animation, &QAbstractAnimation::finished, status, [status, shouldBeVisible] {
            // Lifts the limit again; otherwise the area would stay fixed at the animated height
            // and could not grow with its contents.
            status->setMaximumHeight(QWIDGETSIZE_MAX);
            if (!shouldBeVisible)
                status->hide();
        });
    }
}

void AccountSettings::slotHideSelectiveSyncWidget()
{
    _ui->selectiveSyncApply->setEnabled(false);
    _ui->selectiveSyncStatus->setVisible(false);
    _ui->selectiveSyncButtons->setVisible(false);
    _ui->selectiveSyncLabel->hide();
}

// Nothing is written until the folder emits syncFinished. A second request for the same alias in
// the meantime is logged and dropped, together with its lists.
void AccountSettings::folderTerminateSyncAndUpdateBlackList(
    const QStringList &blackList, Folder *folder, const QStringList &foldersToRemoveFromBlacklist)
{
    const QString alias = folder->alias();
    if (_folderConnections.contains(alias)) {
        qCWarning(lcAccountSettings) << "Folder " << alias << "is already terminating the sync.";
        return;
    }
    const QPointer<Folder> guarded(folder);
    _folderConnections.insert(alias,
        connect(folder, &Folder::syncFinished, this,
            [this, alias, guarded, blackList, foldersToRemoveFromBlacklist] {
                // Removing the connection makes this a one-time reaction and frees the alias for
                // the next request. Without it, later runs would write the same old black list
                // again.
                const auto found = _folderConnections.find(alias);
                if (found != _folderConnections.end()) {
                    disconnect(found.value());
                    _folderConnections.erase(found);
                }
                // The folder may have been deleted since the request was made.
                if (guarded)
                    updateBlackListAndScheduleFolderSync(blackList, guarded, foldersToRemoveFromBlacklist);
            }));
    // Called after connecting, so that a syncFinished emitted during the call is not missed.
    folder->slotTerminateSync();
}

void AccountSettings::updateBlackListAndScheduleFolderSync(
    const QStringList &blackList, Folder *folder, const QStringList &foldersToRemoveFromBlacklist) const
{
    folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList);
    folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncE2eeBlackList, {});
    // The paths taken off the black list are marked for remote discovery before the sync is
    // scheduled, so that the next run looks at them on the server again.
    for (const auto &path : foldersToRemoveFromBlacklist)
        folder->journalDb().schedulePathForRemoteDiscovery(path.toUtf8());
    FolderMan::instance()->scheduleFolder(folder);
}

} // namespace HVC
