// What a row of the activity list does: its default action, its action buttons and menu, the
// dismiss button, the dialogs of conflicts, case clashes and invalid names, and chat replies.
#include "activitylistmodel.h"

#include "accountmanager.h"
#include "caseclashfilenamedialog.h"
#include "conflictdialog.h"
#include "folderman.h"
#include "guiutility.h"
#include "halvanegui.h"
#include "invalidfilenamedialog.h"
#include "systray.h"
#include "utility.h"

#include <QDir>
#include <QFileInfo>

namespace HVC {

namespace {
    // The two ranges overlap on the fourth link: with five links, positions 0 to 3 are considered
    // for buttons and positions 3 and 4 become menu entries, so the fourth can show up in both.
    constexpr int maxButtonCandidates = 4;
    constexpr int firstMenuLink = 3;

    void warnInvalidRow(int activityIndex, qsizetype rows)
    {
        qCWarning(lcActivity) << "Couldn't trigger action on activity at index" << activityIndex
                              << "/ final list size:" << rows;
    }

    // Returns at once, because open() does not wait for the user. Results reach the model only
    // through the dialog's signals, so callers connect those first and call this last.
    void openDialog(QDialog *dialog)
    {
        dialog->setWindowModality(Qt::WindowModal);
        dialog->open();
        halvaneGui::raiseDialog(dialog);
    }
}

// The limit counts links looked at, not buttons made, so a skipped link is not replaced by a later
// one. A chat row with WEB, REPLY, DELETE, X and Y gives two buttons, REPLY and X, and Y is never
// considered.
QVariantList ActivityListModel::convertLinksToActionButtons(const Activity &activity)
{
    QVariantList buttons;
    const int candidates = int(qMin<qsizetype>(activity.links.size(), maxButtonCandidates));
    for (int i = 0; i < candidates; ++i) {
        const ActivityLink &link = activity.links.at(i);
        if (link.verb == "WEB" && activity.objectType == QLatin1String("chat"))
            continue;
        if (link.verb == "DELETE" && activity.objectType != QLatin1String("remote_share"))
            continue;
        ActivityLink button = link;
        // The position in the row's links, not in the button list, since slotTriggerAction looks
        // the link up by it. In a chat row whose first link is WEB, the first button carries 1,
        // and numbering the buttons instead would trigger the wrong link.
        button.actionIndex = i;
        buttons.append(convertLinkToActionButton(button));
    }
    return buttons;
}

// Works on a copy, so the row's own link keeps its images. Only REPLY gets its icon set here;
// other verbs pass through with the images they came with.
QVariant ActivityListModel::convertLinkToActionButton(const ActivityLink &activityLink)
{
    ActivityLink button = activityLink;
    if (button.verb == "REPLY") {
        button.imageSource = QStringLiteral("image://svgimage-custom-color/reply.svg/");
        button.imageSourceHovered = QStringLiteral("image://svgimage-custom-color/reply.svg/");
    }
    return QVariant::fromValue(button);
}

QVariantList ActivityListModel::convertLinksToMenuEntries(const Activity &activity)
{
    QVariantList entries;
    if (activity.links.size() <= firstMenuLink)
        return entries;
    for (int i = firstMenuLink; i < activity.links.size(); ++i) {
        entries.append(QVariantMap{
            {QStringLiteral("actionIndex"), i}, {QStringLiteral("label"), activity.links.at(i).label}});
    }
    return entries;
}

void ActivityListModel::slotTriggerDefaultAction(int activityIndex)
{
    if (!isValidRow(activityIndex)) {
        qCWarning(lcActivity) << "Couldn't trigger default action at index" << activityIndex
                              << "/ final list size:" << _finalList.size();
        return;
    }
    // A copy, because the calls below run other code that may change the list, and a reference
    // into it could then dangle.
    const Activity activity = _finalList.at(activityIndex);
    // Looked up afresh: the file may have gone since the row was last shown.
    const QString path = localPathOf(activity,
        localFilesOf(activity, openableName(activity),
            AccountManager::instance()->account(activity.accountName).data()));

    // The status is checked before the path, so a row with one of these problems ends in its
    // dialog even when its file exists and could be opened.
    switch (activity.syncFileItemStatus) {
    case SyncFileItem::FileNameClash:
        triggerCaseClashAction(activity);
        return;
    case SyncFileItem::Conflict:
        displaySingleConflictDialog(activity);
        return;
    case SyncFileItem::FileNameInvalid:
    case SyncFileItem::FileNameInvalidOnServer:
        openInvalidFilenameDialog(activity);
        return;
    default:
        break;
    }

    if (activity.type == Activity::OpenSettingsNotificationType)
        emit showSettingsDialog();
    // The local file wins. The row's link is opened in the browser only when the lookup above gave
    // no path.
    if (!path.isEmpty())
        Systray::instance()->openInDesktop(path);
    else
        Utility::openBrowser(data(index(activityIndex, 0), LinkRole).toUrl());
}

void ActivityListModel::openInvalidFilenameDialog(const Activity &activity)
{
    // At most one dialog of this kind is tracked. The old one is closed before the folder is
    // looked up, so it goes even when no new one follows.
    if (_currentInvalidFilenameDialog)
        _currentInvalidFilenameDialog->close();
    Folder *folder = FolderMan::instance()->folder(activity.folderAlias);
    if (!folder)
        return;
    // The status picks both dialog arguments together: a name invalid on the server goes with
    // LocalOnly, a name invalid on this system with KnownToServer. Keep the two choices paired.
    const bool onServer = activity.syncFileItemStatus == SyncFileItem::FileNameInvalidOnServer;
    auto *dialog = new InvalidFilenameDialog(folder->accountState()->account(), folder,
        folder->filePath(activity.filePath),
        onServer ? InvalidFilenameDialog::LocalOnly : InvalidFilenameDialog::KnownToServer,
        onServer ? InvalidFilenameDialog::InvalidOnServer : InvalidFilenameDialog::InvalidOnThisSystem);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The folder can be removed while the dialog is open. As the connection's context it takes the
    // connections with it when destroyed, and the guarded pointer lets the slots check it again
    // before use.
    const QPointer<Folder> guardedFolder(folder);
    connect(dialog, &InvalidFilenameDialog::accepted, folder, [guardedFolder] {
        if (guardedFolder)
            guardedFolder->scheduleThisFolderSoon();
    });
    connect(dialog, &InvalidFilenameDialog::acceptedInvalidName, folder,
        [guardedFolder](const QString &filePath) {
            if (!guardedFolder)
                return;
            // The name is accepted before the folder is scheduled, so that the coming run already
            // finds it accepted.
            guardedFolder->acceptInvalidFileName(filePath);
            guardedFolder->scheduleThisFolderSoon();
        });
    _currentInvalidFilenameDialog = dialog;
    openDialog(dialog);
}

// Handles what the client can do itself, one verb after another, and hands everything else to
// sendNotificationRequest. A verb whose extra condition fails, such as a folder verb with an empty
// path, falls through to that signal too.
void ActivityListModel::slotTriggerAction(int activityIndex, int actionIndex)
{
    if (!isValidRow(activityIndex)) {
        warnInvalidRow(activityIndex, _finalList.size());
        return;
    }
    const Activity activity = _finalList.at(activityIndex);
    if (actionIndex < 0 || actionIndex >= activity.links.size()) {
        qCWarning(lcActivity) << "Couldn't trigger action at index" << actionIndex
                              << "/ actions list size:" << activity.links.size();
        return;
    }
    // Refers into the local copy of the activity, not into the list, so it stays valid when a
    // branch below removes the row.
    const ActivityLink &action = activity.links.at(actionIndex);

    if (action.verb == "WEB") {
        Utility::openBrowser(QUrl::fromUserInput(action.link));
        return;
    }
    if (action.verb == "WHITELIST_FOLDER" && !activity.filePath.isEmpty()) {
        FolderMan::instance()->whitelistFolderPath(activity.filePath);
        // Removed by activity rather than by row number, as the folder call before it may already
        // have moved the rows.
        removeActivityFromActivityList(activity);
        return;
    }
    if (action.verb == "BLACKLIST_FOLDER" && !activity.filePath.isEmpty()) {
        FolderMan::instance()->blacklistFolderPath(activity.filePath);
        removeActivityFromActivityList(activity);
        return;
    }
    // Both the verb and the row must fit. The four statuses are the ones slotTriggerDefaultAction
    // answers with a dialog; one listed here but not handled there would open the file or its link
    // instead.
    const bool localVerb = action.verb == "RENAME_LOCAL_FILE" || action.verb == "FIX_CONFLICT_LOCALLY";
    const bool repairableRow = activity.type == Activity::SyncFileItemType
        && (activity.syncFileItemStatus == SyncFileItem::Conflict
            || activity.syncFileItemStatus == SyncFileItem::FileNameInvalid
            || activity.syncFileItemStatus == SyncFileItem::FileNameInvalidOnServer
            || activity.syncFileItemStatus == SyncFileItem::FileNameClash);
    if (localVerb && repairableRow) {
        slotTriggerDefaultAction(activityIndex);
        return;
    }
    emit sendNotificationRequest(activity.accountName, action.link, action.verb, activityIndex);
}

// Only asks for the deletion and leaves the row in the list. The request goes out through the same
// signal as the action buttons, with the verb DELETE.
void ActivityListModel::slotTriggerDismiss(int activityIndex)
{
    if (!isValidRow(activityIndex)) {
        warnInvalidRow(activityIndex, _finalList.size());
        return;
    }
    const Activity &activity = _finalList.at(activityIndex);
    const AccountStatePtr state = AccountManager::instance()->account(activity.accountName);
    // The row's own account comes first, as its notification id belongs to that server. The
    // model's account is the fallback, and without either the base is an empty URL. Id 42 gives a
    // path ending in "notifications/42".
    const QUrl base =
        state ? state->account()->url() : (_accountState ? _accountState->account()->url() : QUrl());
    const QUrl url = Utility::concatUrlPath(base,
        QStringLiteral("ocs/v2.php/apps/notifications/api/v2/notifications/") + QString::number(activity.id),
        QUrlQuery());
    emit sendNotificationRequest(activity.accountName, url.toString(), "DELETE", activityIndex);
}

// The row's path names the conflict copy, which holds the local version; the journal gives the
// base name, where the server's version lies. If it answers "docs/a.txt", the dialog gets that
// path inside the folder as the remote version and "a.txt" as the title name. An unknown folder
// returns early and leaves an open conflict dialog alone.
void ActivityListModel::displaySingleConflictDialog(const Activity &activity)
{
    Folder *folder = FolderMan::instance()->folder(activity.folderAlias);
    if (!folder)
        return;
    const QString conflictedPath = activity.filePath;
    const QString basePath =
        QString::fromUtf8(folder->journalDb().conflictFileBaseName(conflictedPath.toUtf8()));
    const QDir dir(folder->path());
    const QString localVersion = dir.filePath(conflictedPath);
    const QString serverVersion = dir.filePath(basePath);
    const QString baseFileName = QFileInfo(serverVersion).fileName();

    if (_currentConflictDialog)
        _currentConflictDialog->close();
    auto *dialog = new ConflictDialog;
    dialog->setFolderPath(folder->cleanPath());
    dialog->setBaseFilename(baseFileName);
    dialog->setLocalVersionFilename(localVersion);
    dialog->setRemoteVersionFilename(serverVersion);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const QPointer<Folder> guardedFolder(folder);
    connect(dialog, &ConflictDialog::accepted, folder, [guardedFolder] {
        if (guardedFolder)
            guardedFolder->scheduleThisFolderSoon();
    });
    _currentConflictDialog = dialog;
    openDialog(dialog);
}

// Here the row's path is the base path, the reverse of displaySingleConflictDialog: the journal
// record found by it supplies the path of the conflict file. Both are relative to the folder and
// are made full paths for the dialog.
void ActivityListModel::triggerCaseClashAction(const Activity &activity)
{
    qCInfo(lcActivity) << "case clash conflict" << activity.filePath << activity.syncFileItemStatus;
    if (_currentCaseClashFilenameDialog)
        _currentCaseClashFilenameDialog->close();
    Folder *folder = FolderMan::instance()->folder(activity.folderAlias);
    if (!folder)
        return;
    const auto record = folder->journalDb().caseConflictRecordByBasePath(activity.filePath);
    const QDir dir(folder->path());
    const QString clashingFile = dir.filePath(activity.filePath);
    const QString conflictFile = dir.filePath(QString::fromUtf8(record.path));
    auto *dialog =
        new CaseClashFilenameDialog(folder->accountState()->account(), folder, clashingFile, conflictFile);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    _currentCaseClashFilenameDialog = dialog;
    const QPointer<Folder> guardedFolder(folder);
    // Copied out because the slot runs after this method has returned, when the activity passed in
    // may no longer exist.
    const QString message = activity.message;
    connect(dialog, &CaseClashFilenameDialog::successfulRename, folder,
        [guardedFolder, message](const QString &filePath) {
            qCInfo(lcActivity) << "successfulRename" << filePath << message;
            if (!guardedFolder)
                return;
            guardedFolder->acceptCaseClashConflictFileName(message);
            guardedFolder->scheduleThisFolderSoon();
        });
    openDialog(dialog);
}

// Ends a reply's course. Say "Hi" is refused: setReplyMessageFailed keeps "Hi" as draft with the
// reason, setReplyMessagePending drops only the reason on the next try, and this stores "Hi" as
// sent and clears both.
void ActivityListModel::setReplyMessageSent(int activityIndex, const QString &message)
{
    if (!isValidRow(activityIndex)) {
        warnInvalidRow(activityIndex, _finalList.size());
        return;
    }
    auto &talk = _finalList[activityIndex].talkNotificationData;
    talk.messageSent = message;
    talk.replyDraft.clear();
    talk.replyError.clear();
    const QModelIndex row = index(activityIndex, 0);
    // The roles must match the fields changed above; a view may refresh only the roles named, and
    // one left out could keep showing its old text.
    emit dataChanged(row, row,
        {TalkNotificationMessageSentRole, TalkNotificationReplyDraftRole, TalkNotificationReplyErrorRole});
}

void ActivityListModel::setReplyMessageFailed(int activityIndex, const QString &message, const QString &error)
{
    if (!isValidRow(activityIndex)) {
        warnInvalidRow(activityIndex, _finalList.size());
        return;
    }
    // The text sent earlier is left as it is, so a refused second reply does not wipe the first
    // one from the row.
    auto &talk = _finalList[activityIndex].talkNotificationData;
    talk.replyDraft = message;
    talk.replyError = error;
    const QModelIndex row = index(activityIndex, 0);
    emit dataChanged(row, row, {TalkNotificationReplyDraftRole, TalkNotificationReplyErrorRole});
}

void ActivityListModel::setReplyMessagePending(int activityIndex)
{
    if (!isValidRow(activityIndex)) {
        warnInvalidRow(activityIndex, _finalList.size());
        return;
    }
    auto &talk = _finalList[activityIndex].talkNotificationData;
    // With no reason to clear nothing changes, so no signal is sent. The draft stays in either
    // case, as the reply may still be refused.
    if (talk.replyError.isEmpty())
        return;
    talk.replyError.clear();
    const QModelIndex row = index(activityIndex, 0);
    emit dataChanged(row, row, {TalkNotificationReplyErrorRole});
}

// Reads the activity passed in, not the list, so a copy taken before setReplyMessageSent still
// gives the earlier text.
QString ActivityListModel::replyMessageSent(const Activity &activity) const
{
    return activity.talkNotificationData.messageSent;
}

} // namespace HVC
