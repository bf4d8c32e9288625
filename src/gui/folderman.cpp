// The folder registry: its construction, the folders entering and leaving its map, alias
// escaping and the removal of an old journal.
#include "folderman.h"

#include "accountmanager.h"
#include "configfile.h"
#include "lockwatcher.h"
#include "plaintextmessagebox.h"
#include "requestetagjob.h"
#include "socketapi.h"
#include "syncengine.h"
#include "syncfilestatustracker.h"
#include "vfs.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QMessageBox>

#include <utility>

namespace HVC {

// Keeps the map of sync folders and runs the timers and signal connections around it. The
// constructor starts the polling timers and listens to the account manager; addFolderInternal puts
// a folder under a free alias, connects it and registers it with the socket API. unloadFolder
// undoes those steps but deletes nothing, so the caller deletes the folder, as
// unloadAndDeleteAllFolders does. Plain aliases are the map's keys, while the escaped form is used
// for settings groups and for the search in _blockedFolderAliases.
Q_LOGGING_CATEGORY(lcFolderMan, "brevora.gui.folder.manager", QtInfoMsg)

FolderMan *FolderMan::_instance = nullptr;

namespace {
    constexpr int timeSchedulerIntervalMs = 5000;

    // Escaping of aliases into settings group names, applied in this order.
    const QList<std::pair<QString, QString>> &aliasEscapes()
    {
        // No replacement word contains a character from the left column, so a later pair never
        // rewrites what an earlier one inserted: "a/b:c" becomes "a__SLASH__b__COLON__c". The "/"
        // has to go because QSettings reads it as a group separator.
        static const QList<std::pair<QString, QString>> escapes{
            {QStringLiteral("/"), QStringLiteral("__SLASH__")},
            {QStringLiteral("\\"), QStringLiteral("__BSLASH__")},
            {QStringLiteral("?"), QStringLiteral("__QMARK__")},
            {QStringLiteral("%"), QStringLiteral("__PERCENT__")},
            {QStringLiteral("*"), QStringLiteral("__STAR__")},
            {QStringLiteral(":"), QStringLiteral("__COLON__")},
            {QStringLiteral("|"), QStringLiteral("__PIPE__")},
            {QStringLiteral("\""), QStringLiteral("__QUOTE__")},
            {QStringLiteral("<"), QStringLiteral("__LESS_THAN__")},
            {QStringLiteral(">"), QStringLiteral("__GREATER_THAN__")},
            {QStringLiteral("["), QStringLiteral("__PAR_OPEN__")},
            {QStringLiteral("]"), QStringLiteral("__PAR_CLOSE__")},
        };
        return escapes;
    }
} // namespace

FolderMan::FolderMan(QObject *parent)
    : QObject(parent)
    , _lockWatcher(std::make_unique<LockWatcher>())
{
    if (_instance)
        qCCritical(lcFolderMan) << "ASSERT: \"!_instance\"";
    // Set before the socket API is built, so instance() already answers while that constructor
    // runs.
    _instance = this;
    _socketApi = std::make_unique<SocketApi>();

    const auto pollInterval = ConfigFile().remotePollInterval();
    qCInfo(lcFolderMan) << "setting remote poll timer interval to" << pollInterval.count() << "msec";
    _etagPollTimer.setInterval(static_cast<int>(pollInterval.count()));
    connect(&_etagPollTimer, &QTimer::timeout, this, &FolderMan::slotEtagPollTimerTimeout);
    _etagPollTimer.start();

    _startScheduledSyncTimer.setSingleShot(true);
    connect(&_startScheduledSyncTimer, &QTimer::timeout, this, &FolderMan::slotStartScheduledFolderSync);

    _timeScheduler.setInterval(timeSchedulerIntervalMs);
    _timeScheduler.setSingleShot(false);
    connect(&_timeScheduler, &QTimer::timeout, this, &FolderMan::slotScheduleFolderByTime);
    _timeScheduler.start();

    connect(AccountManager::instance(), &AccountManager::removeAccountFolders, this,
        &FolderMan::slotRemoveFoldersForAccount);
    connect(AccountManager::instance(), &AccountManager::accountSyncConnectionRemoved, this,
        &FolderMan::slotAccountRemoved);
    connect(_lockWatcher.get(), &LockWatcher::fileUnlocked, this, &FolderMan::slotWatchedFileUnlocked);
    connect(this, &FolderMan::folderListChanged, this, &FolderMan::slotSetupPushNotifications);
}

FolderMan::~FolderMan()
{
    // The folders are Qt children, but the base class would delete them only after the members of
    // this class are gone. Deleting them first means the socket API and instance() still exist
    // while their destructors run.
    qDeleteAll(_folderMap);
    _folderMap.clear();
    _instance = nullptr;
}

FolderMan *FolderMan::instance()
{
    return _instance;
}

QString FolderMan::escapeAlias(const QString &alias)
{
    QString escaped = alias;
    for (const auto &[character, word] : aliasEscapes())
        escaped.replace(character, word);
    return escaped;
}

QString FolderMan::unescapeAlias(const QString &alias)
{
    QString unescaped = alias;
    for (const auto &[character, word] : aliasEscapes())
        unescaped.replace(word, character);
    return unescaped;
}

Folder *FolderMan::addFolderInternal(
    FolderDefinition folderDefinition, AccountState *accountState, std::unique_ptr<Vfs> vfs)
{
    // A taken alias becomes a free number; a stored folder skipped as too new keeps its name, so
    // that no other folder is saved over its settings.
    const QString keptAlias = folderDefinition.alias;
    bool isNumber = false;
    // toInt gives 0 for text that is no number, so a taken "docs" tries "1", then "2", while a
    // taken "3" tries "4", then "5". An empty alias enters the loop even with an empty map and
    // becomes "1" if that is free. The sum is 64-bit, so 2147483647 goes on to 2147483648 without
    // overflow.
    const qint64 base = keptAlias.toInt(&isNumber);
    qint64 count = 0;
    while (folderDefinition.alias.isEmpty() || _folderMap.contains(folderDefinition.alias)
        || _blockedFolderAliases.contains(escapeAlias(folderDefinition.alias))) {
        ++count;
        folderDefinition.alias = QString::number((isNumber ? base : 0) + count);
    }

    // Built only once the alias is final, because folder->alias() is the map key here and again
    // when unloadFolder removes the entry.
    auto *folder = new Folder(folderDefinition, accountState, std::move(vfs), this);
    qCInfo(lcFolderMan) << "Adding folder to Folder Map " << folder << folder->alias();
    _folderMap[folder->alias()] = folder;
    if (folder->syncPaused())
        _disabledFolders.insert(folder);

    // Each connection made from here on has its counterpart in unloadFolder. One added here needs
    // adding there too, or a folder that was unloaded but still lives goes on calling the
    // registry.
    connect(folder, &Folder::syncStarted, this, &FolderMan::slotFolderSyncStarted);
    connect(folder, &Folder::syncFinished, this, &FolderMan::slotFolderSyncFinished);
    connect(folder, &Folder::syncStateChange, this, &FolderMan::slotForwardFolderSyncStateChange);
    connect(folder, &Folder::syncPausedChanged, this, &FolderMan::slotFolderSyncPaused);
    connect(folder, &Folder::canSyncChanged, this, &FolderMan::slotFolderCanSyncChanged);
    connect(&folder->syncEngine().syncFileStatusTracker(), &SyncFileStatusTracker::fileStatusChanged,
        _socketApi.get(), &SocketApi::broadcastStatusPushMessage);
    connect(folder, &Folder::watchedFileChangedExternally, &folder->syncEngine().syncFileStatusTracker(),
        &SyncFileStatusTracker::slotPathTouched);

    folder->registerFolderWatcher();
    registerFolderWithSocketApi(folder);
    return folder;
}

void FolderMan::registerFolderWithSocketApi(Folder *folder)
{
    // A folder whose local directory is missing, or that cannot sync, is left unregistered without
    // a message.
    if (!folder || !QDir(folder->path()).exists())
        return;
    if (folder->canSync())
        _socketApi->slotRegisterPath(folder->alias());
}

void FolderMan::unloadFolder(Folder *folder)
{
    if (!folder)
        return;
    // Comes before the removal from the map: the socket API is given only the alias, and the
    // folder can still be found by it at this point.
    _socketApi->slotUnregisterPath(folder->alias());
    _folderMap.remove(folder->alias());
    // The folder may be deleted next: no set of the registry keeps its pointer.
    _disabledFolders.remove(folder);

    disconnect(folder, &Folder::syncStarted, this, &FolderMan::slotFolderSyncStarted);
    disconnect(folder, &Folder::syncFinished, this, &FolderMan::slotFolderSyncFinished);
    disconnect(folder, &Folder::syncStateChange, this, &FolderMan::slotForwardFolderSyncStateChange);
    disconnect(folder, &Folder::syncPausedChanged, this, &FolderMan::slotFolderSyncPaused);
    disconnect(folder, &Folder::canSyncChanged, this, &FolderMan::slotFolderCanSyncChanged);
    disconnect(&folder->syncEngine().syncFileStatusTracker(), &SyncFileStatusTracker::fileStatusChanged,
        _socketApi.get(), &SocketApi::broadcastStatusPushMessage);
    disconnect(folder, &Folder::watchedFileChangedExternally, &folder->syncEngine().syncFileStatusTracker(),
        &SyncFileStatusTracker::slotPathTouched);
}

int FolderMan::unloadAndDeleteAllFolders()
{
    // unloadFolder removes entries from _folderMap, so the loop runs over a copy.
    const auto folders = _folderMap;
    int count = 0;
    for (auto *folder : folders) {
        unloadFolder(folder);
        delete folder;
        ++count;
    }
    if (!_folderMap.isEmpty())
        qCCritical(lcFolderMan) << "ASSERT: \"_folderMap.isEmpty()\"";

    // unloadFolder touches neither the queue nor _currentSyncFolder. Both hold raw pointers that
    // may name folders just deleted, so they are reset before the signals let listeners read them.
    _lastSyncFolder = nullptr;
    _currentSyncFolder = nullptr;
    _scheduledFolders.clear();
    emit folderListChanged(_folderMap);
    emit scheduleQueueChanged();
    return count;
}

bool FolderMan::ensureJournalGone(const QString &journalDbFile)
{
    // Ends with true once no file exists, which includes a journal that was never there, and with
    // false only on Abort. Retry tests for the file again first, so one that vanished while the
    // box was open counts as removed.
    while (QFile::exists(journalDbFile) && !QFile::remove(journalDbFile)) {
        qCWarning(lcFolderMan) << "Could not remove old db file at" << journalDbFile;
        const int answer = PlainTextMessageBox::warning(nullptr, tr("Could not reset folder state"),
            tr("An old sync journal \"%1\" was found, but could not be removed. Please make sure that no "
               "application is currently using it.")
                .arg(QDir::fromNativeSeparators(QDir::cleanPath(journalDbFile))),
            QMessageBox::Retry | QMessageBox::Abort);
        if (answer == QMessageBox::Abort)
            return false;
    }
    return true;
}

bool FolderMan::isSwitchToVfsNeeded(const FolderDefinition &folderDefinition) const
{
    // Every definition gets the same answer, false.
    Q_UNUSED(folderDefinition)
    return false;
}

} // namespace HVC
