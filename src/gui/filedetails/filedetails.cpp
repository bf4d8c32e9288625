// Loading one file's details from its sync folder and journal, and the texts of its header.
#include "filedetails.h"

#include "account.h"
#include "accountstate.h"
#include "capabilities.h"
#include "folder.h"
#include "folderman.h"
#include "trayclock.h"

#include <QDir>
#include <QLoggingCategory>
#include <QQmlEngine>

namespace HVC {

// Setting a path drives everything here: setLocalPath finds the sync folder, reads the journal
// record, derives the lock text, server path and sharing flag, and replaces the tag model. Later
// updates come by two separate routes. A file watcher signal rereads the file information, and a
// timer recomputes the lock text while the item is locked. Size, age and icon texts are computed
// on each read, whereas the lock text is stored between updates.
Q_LOGGING_CATEGORY(lcFileDetails, "brevora.gui.filedetails", QtInfoMsg)

namespace {
    // Ten ticks a minute, so the displayed minute count trails the clock by about six seconds at
    // most.
    constexpr int lockRefreshIntervalMs = 6000;
    constexpr qint64 minuteSecs = 60;
    constexpr qint64 hourSecs = 3600;
    constexpr qint64 daySecs = 86400;
    // A month of 30 days, a year of 360.
    constexpr qint64 monthSecs = 30 * daySecs;
    // Twelve such months make the year, so the month count never reaches 12: 359 days read as 11
    // months and 360 days as 1 year.
    constexpr qint64 yearSecs = 12 * monthSecs;
} // namespace

FileDetails::FileDetails(QObject *parent)
    : QObject(parent)
{
    // Only the interval is set here; updateLockExpireString starts the timer for a locked item and
    // stops it for an unlocked one.
    _filelockStateUpdateTimer.setInterval(lockRefreshIntervalMs);
    connect(&_filelockStateUpdateTimer, &QTimer::timeout, this, &FileDetails::updateLockExpireString);
}

FileDetails::~FileDetails() = default;

void FileDetails::setLocalPath(const QString &localPath)
{
    // An empty path is ignored and the item set before stays in place.
    if (localPath.isEmpty())
        return;

    if (!_localPath.isEmpty()) {
        _fileWatcher.removePath(_localPath);
        disconnect(&_fileWatcher, &QFileSystemWatcher::fileChanged, this, &FileDetails::refreshFileDetails);
    }

    _localPath = QDir::cleanPath(localPath);
    _fileInfo = QFileInfo(_localPath);
    _fileWatcher.addPath(localPath);
    connect(&_fileWatcher, &QFileSystemWatcher::fileChanged, this, &FileDetails::refreshFileDetails,
        Qt::UniqueConnection);
    // Cleared before the lookups below, so that an early return leaves no server path or text of
    // the previous item behind.
    _serverPath.clear();
    _notOnServerString.clear();
    emit localPathChanged();
    emit isFolderChanged();

    // The folder manager may not exist, which is handled like a path outside every sync folder.
    _folder = FolderMan::instance() ? FolderMan::instance()->folderForPath(_localPath) : nullptr;
    if (!_folder) {
        qCWarning(lcFileDetails) << "No folder found for path:" << _localPath
                                 << "will not load file details.";
        return;
    }

    // The extra 1 skips the slash after the folder path: with the folder /home/u/Sync (12
    // characters), /home/u/Sync/a/b.txt becomes a/b.txt. The folder's own path gives an empty
    // string.
    const QString relativePath = _localPath.mid(_folder->cleanPath().length() + 1);
    if (!_folder->journalDb().getFileRecord(relativePath.toUtf8(), &_fileRecord))
        qCWarning(lcFileDetails) << "Invalid file record for path:" << _localPath
                                 << "will not load file details.";

    // The timer works from this copy until the next setLocalPath call, so it has to be taken
    // before the lock text is computed.
    _filelockState = _fileRecord._lockInfo;
    updateLockExpireString();

    const AccountState *accountState = _folder->accountState();
    if (!accountState) {
        qCWarning(lcFileDetails) << "No account state found for path:" << _localPath
                                 << "will not correctly load file details.";
        return;
    }
    const AccountPtr account = accountState->account();
    if (!account) {
        qCWarning(lcFileDetails) << "No account found for path:" << _localPath
                                 << "will not correctly load file details.";
        return;
    }

    // The result is optional. Without a value the server path is empty, sharing is off and the
    // text says that the item is not on the server yet, worded for a folder or a file.
    const auto serverPath = _folder->serverPathOf(relativePath);
    _serverPath = serverPath.value_or(QString());
    _notOnServerString = serverPath ? QString()
        : _fileInfo.isDir()         ? tr("This folder is not on the server yet.")
                                    : tr("This file is not on the server yet.");
    _sharingAvailable = serverPath && account->capabilities().shareAPI();
    // Needs _serverPath from above, because the new model starts its request while it is being
    // constructed.
    updateFileTagModel();
    // Sent last, when the values that use it as their notify signal have been set, so bindings
    // read the final state.
    emit fileChanged();
}

void FileDetails::refreshFileDetails()
{
    // QFileInfo caches what it has read; without the refresh, size and modification time would
    // stay as they were.
    _fileInfo.refresh();
    emit fileChanged();
}

void FileDetails::updateLockExpireString()
{
    // The unlocked case also ends the timer, so an item without a lock causes no periodic work.
    if (!_filelockState._locked) {
        _filelockStateUpdateTimer.stop();
        _lockExpireString.clear();
        emit lockExpireStringChanged();
        return;
    }
    // A running timer is left alone, since starting it again would restart its current interval.
    if (!_filelockStateUpdateTimer.isActive())
        _filelockStateUpdateTimer.start();

    const qint64 expiresAt = _filelockState._lockTime + _filelockState._lockTimeout;
    // Lock time and timeout are in seconds while the clock gives milliseconds, hence the division
    // by 1000.
    const qint64 secondsLeft = expiresAt - TrayClock::nowMSecs() / 1000;
    // Rounds down and stops at zero: 1500 seconds left show as 25 minutes, 59 seconds as 0, and an
    // expired lock also as 0. The same number selects the plural form in tr.
    const int minutes = secondsLeft > 0 ? int(secondsLeft / minuteSecs) : 0;
    _lockExpireString =
        tr("Locked by %1 - Expires in %2 minute(s)", "remaining time before lock expires", minutes)
            .arg(_filelockState._lockOwnerDisplayName)
            .arg(minutes);
    emit lockExpireStringChanged();
}

void FileDetails::updateFileTagModel()
{
    // The QPointer turns null when the folder object is destroyed.
    if (!_folder)
        return;
    const AccountPtr account = _folder->accountState() ? _folder->accountState()->account() : AccountPtr();
    // Without a server path the model asks nothing.
    _fileTagModel = std::make_unique<FileTagModel>(_serverPath, account);
    // This object owns it; QML only borrows it.
    QQmlEngine::setObjectOwnership(_fileTagModel.get(), QQmlEngine::CppOwnership);
    emit fileTagModelChanged();
}

QString FileDetails::sizeString() const
{
    // IEC units count in steps of 1024 with two decimals, so 1536 bytes read as 1.50 KiB in an
    // English locale.
    return _locale.formattedDataSize(_fileInfo.size(), 2, QLocale::DataSizeIecFormat);
}

QString FileDetails::lastChangedString() const
{
    const qint64 secs = _fileInfo.lastModified().secsTo(TrayClock::now());
    if (secs < minuteSecs)
        return tr("%1 second(s) ago", "seconds elapsed since file last modified", int(secs)).arg(secs);
    // Each step is reached only when the smaller units are used up, and integer division drops the
    // rest: 7199 seconds are 1 hour, not 2.
    if (secs < hourSecs) {
        const int n = int(secs / minuteSecs);
        return tr("%1 minute(s) ago", "minutes elapsed since file last modified", n).arg(n);
    }
    if (secs < daySecs) {
        const int n = int(secs / hourSecs);
        return tr("%1 hour(s) ago", "hours elapsed since file last modified", n).arg(n);
    }
    if (secs < monthSecs) {
        const int n = int(secs / daySecs);
        return tr("%1 day(s) ago", "days elapsed since file last modified", n).arg(n);
    }
    if (secs < yearSecs) {
        const int n = int(secs / monthSecs);
        return tr("%1 month(s) ago", "months elapsed since file last modified", n).arg(n);
    }
    const int n = int(secs / yearSecs);
    return tr("%1 year(s) ago", "years elapsed since file last modified", n).arg(n);
}

QString FileDetails::iconUrl() const
{
    // The image provider receives what follows its name, so /home/u/a.txt is requested as
    // :/fileicon/home/u/a.txt.
    return QStringLiteral("image://tray-image-provider/:/fileicon") + _localPath;
}

} // namespace HVC
