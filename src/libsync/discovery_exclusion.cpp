// The directory job's name checks: exclusion rules, names the server or the file system refuse,
// case-clash copies, and what happens to the local copy of a selectively unsynced entry.
#include "discovery.h"

#include "account.h"
#include "capabilities.h"
#include "discoveryphase.h"
#include "filesystem.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QDir>
#include <QFileInfo>
#include <QStringEncoder>

namespace HVC {

namespace {

    // The name rules the server announces, applied to one local name.
    struct ServerNameRules
    {
        // One name can set more than one of these flags. The message built in handleExcluded()
        // then names a single reason, the last that applies in the order name, base name,
        // extension, character.
        bool forbiddenName = false;
        bool forbiddenBase = false;
        bool forbiddenExtension = false;
        QString extension;
        QString forbiddenChar;

        // The extension text is no criterion here: it is filled in for permitted names with a dot
        // as well, because the message needs it later.
        [[nodiscard]] bool any() const
        {
            return forbiddenName || forbiddenBase || forbiddenExtension || !forbiddenChar.isEmpty();
        }
    };

    // Cuts the name at its dots and looks the parts up in the announced lists. For "aux.tar.gz"
    // the base name is "aux" and the extension "gz"; for ".profile" the base name is empty and the
    // extension "profile".
    ServerNameRules checkServerNameRules(const Capabilities &capabilities, const QString &localName)
    {
        ServerNameRules rules;
        const QStringList parts = localName.split(QLatin1Char('.'));
        rules.forbiddenName = capabilities.forbiddenFilenames().contains(localName);
        // split() keeps empty parts and returns at least one, so first() has an element even for a
        // name without a dot, where it is the whole name.
        rules.forbiddenBase = capabilities.forbiddenFilenameBasenames().contains(parts.first());
        rules.extension = parts.size() >= 2 ? parts.last() : QString();
        rules.forbiddenExtension = capabilities.forbiddenFilenameExtensions().contains(rules.extension);
        const QStringList characters = capabilities.forbiddenFilenameCharacters();
        for (const QString &character : characters) {
            // An empty entry in the announced list has to be skipped, since contains() is true for
            // an empty string and each name would then be refused.
            if (!character.isEmpty() && localName.contains(character)) {
                rules.forbiddenChar = character;
                break;
            }
        }
        return rules;
    }

    // The path cannot be written in the locale's 8-bit encoding. Never true with a UTF-8 locale.
    bool cannotEncodeLocally(const QString &path, QString *encodingName)
    {
        // The process's encoding is fixed at its start: asked once, not for every entry.
        static const QString name = QString::fromLatin1(QStringEncoder(QStringEncoder::System).name());
        // With UTF-8 the function returns before encodingName is written, so a caller may read
        // that name only after a result of true.
        static const bool utf8 = name.compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) == 0;
        if (utf8)
            return false;
        // A fresh encoder for each call, because hasError() keeps its state: one path that failed
        // would otherwise make the following ones fail too.
        QStringEncoder encoder(QStringEncoder::System);
        const QByteArray encoded = encoder.encode(path);
        *encodingName = name;
        // A zero byte in the result counts as a failure as well, since a file name in an 8-bit
        // encoding cannot hold one.
        return encoder.hasError() || encoded.contains('\0');
    }

    // Finds the text for a name refused as invalid. A final period is tested first, then the
    // characters in the order of the list below, not in the order of the name: "a?b:c" is reported
    // for its colon.
    QString invalidCharacterText(const QString &file, bool isDirectory)
    {
        if (file.endsWith(QLatin1Char('.')))
            return ProcessDirectoryJob::tr(
                "File names ending with a period are not supported on this file system.");
        static const QString characters = QStringLiteral("\\:?*\"<>|");
        for (const QChar c : characters) {
            if (!file.contains(c))
                continue;
            if (isDirectory) {
                //: %1: the invalid character
                return ProcessDirectoryJob::tr(
                    "Folder names containing the character \"%1\" are not supported on this file system.")
                    .arg(c);
            }
            //: %1: the invalid character
            return ProcessDirectoryJob::tr(
                "File names containing the character \"%1\" are not supported on this file system.")
                .arg(c);
        }
        // Reached when the name was refused by a pattern for something other than the characters
        // listed above, so the text names no character.
        return isDirectory ? ProcessDirectoryJob::tr("Folder name contains at least one invalid character")
                           : ProcessDirectoryJob::tr("File name contains at least one invalid character");
    }

} // namespace

// Returns true when the entry is settled here, by a silent exclusion, an ignored item or a
// removal, and false when it must go on through normal discovery. Each check up to the server's
// name rules runs only while no earlier one has left a reason, so their order decides which reason
// is reported. The encoding check is the exception and replaces whatever was found. One case also
// touches the disk: a trailing space may be repaired by a rename.
bool ProcessDirectoryJob::handleExcluded(const QString &path, const Entries &entries,
    const std::map<QString, Entries> &mergedEntries, bool isHidden, bool inBlockList)
{
    const LocalInfo &localEntry = entries.localEntry;
    // One side is enough to make it a directory, since an entry that exists on the server alone
    // has no local type to ask.
    const bool isDirectory = localEntry.isDirectory || entries.serverEntry.isDirectory;
    REZOD_EXCLUDE_TYPE excluded = _phase->_exclusionRules
        ? _phase->_exclusionRules->traversalPatternMatch(path, isDirectory ? ItemTypeDirectory : ItemTypeFile)
        : REZOD_NOT_EXCLUDED;

    // For an entry of the root folder lastIndexOf() gives -1, so mid(0) returns the whole path;
    // for "docs/a.txt" it gives 4 and mid(5) returns "a.txt".
    const QString fileName = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    if (excluded == REZOD_NOT_EXCLUDED && fileName.endsWith(QLatin1Char(' ')))
        excluded = REZOD_FILE_EXCLUDE_TRAILING_SPACE;

    // An entry that the server or the journal already has was accepted before. The checks for
    // spaces, refused patterns and server rules spare it, so that a file already being synced does
    // not drop out because of its name.
    const bool knownToJournal = entries.serverEntry.isValid() || entries.dbEntry.isValid();
    const bool spacesAllowed =
        !_phase->_windowsNameRules || _phase->_spaceRuleExemptPaths.contains(_phase->_localRoot + path);
    // This also lifts a trailing-space result that came from the exclusion rules themselves, not
    // just the one set a few lines above.
    if (excluded == REZOD_FILE_EXCLUDE_TRAILING_SPACE && (knownToJournal || spacesAllowed))
        excluded = REZOD_NOT_EXCLUDED;

    // The test for an empty pattern is needed because an empty regular expression matches each
    // path, which would refuse all new entries.
    if (excluded == REZOD_NOT_EXCLUDED && !knownToJournal && !_phase->_refusedNamePattern.pattern().isEmpty()
        && _phase->_refusedNamePattern.match(path).hasMatch()) {
        excluded = REZOD_FILE_EXCLUDE_INVALID_CHAR;
    }

    // Here the journal alone counts: a hidden file that is on the server but has no journal row is
    // still skipped, while one that was synced before stays in sync.
    if (excluded == REZOD_NOT_EXCLUDED && !entries.dbEntry.isValid() && isHidden && _phase->_skipHiddenFiles)
        excluded = REZOD_FILE_EXCLUDE_HIDDEN;

    const QString &localName = localEntry.name;
    ServerNameRules serverRules;
    // Entries without a local name exist only remotely or in the journal, and the server's rules
    // concern names that would be uploaded.
    if (excluded == REZOD_NOT_EXCLUDED && !localName.isEmpty() && !knownToJournal) {
        // Without an account the rules keep their defaults, and only the names collected in
        // _serverRefusedNames can still exclude the entry.
        if (_phase->_account)
            serverRules = checkServerNameRules(_phase->_account->capabilities(), localName);
        if (serverRules.any() || _phase->_serverRefusedNames.contains(localName))
            excluded = REZOD_FILE_EXCLUDE_SERVER_BLACKLISTED;
    }

    QString encodingName;
    // Runs for known and unknown entries alike and after the other checks, so a path that would
    // have been excluded silently is reported with an error if it cannot be encoded.
    if (cannotEncodeLocally(path, &encodingName)) {
        qCWarning(lcDisco) << "Cannot encode " << path << " to local encoding " << encodingName;
        excluded = REZOD_FILE_EXCLUDE_CANNOT_ENCODE;
    }

    // A symbolic link goes on even when no rule excludes it, because it must end as an ignored
    // item and not reach the normal steps.
    if (excluded == REZOD_NOT_EXCLUDED && !localEntry.isSymLink)
        return false;
    // No item is created on this way out, and the folder's flags further down stay untouched. A
    // symbolic link that matches a silent rule leaves here too, without its own message.
    if (excluded == REZOD_FILE_SILENTLY_EXCLUDED || excluded == REZOD_FILE_EXCLUDE_AND_REMOVE) {
        emit _phase->silentlyExcluded(path);
        return true;
    }

    auto item = SyncFileItemPtr::create();
    item->_file = path;
    item->_originalFile = path;
    item->_instruction = REZOD_INSTRUCTION_IGNORE;

    // The one excluded entry that may be deleted instead of ignored. When the copy has to stay,
    // the code goes on and reports the clash in the switch below.
    if (excluded == REZOD_FILE_EXCLUDE_CASE_CLASH_CONFLICT
        && canRemoveCaseClashConflictedCopy(path, mergedEntries)) {
        // A removal in the direction Down deletes the local file. Returning here keeps the folder
        // from being marked as having a case clash or an ignored descendant.
        item->_instruction = REZOD_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Down;
        item->_type = localEntry.isDirectory ? ItemTypeDirectory : ItemTypeFile;
        emit _phase->itemDiscovered(item);
        return true;
    }

    // The link message takes the place of any exclusion reason, and the status keeps its default,
    // so a link does not set the folder's flag for invalid names.
    if (localEntry.isSymLink) {
        item->_errorString = tr("Symbolic links are not supported in syncing.");
    } else {
        switch (excluded) {
        case REZOD_NOT_EXCLUDED:
        case REZOD_FILE_SILENTLY_EXCLUDED:
        case REZOD_FILE_EXCLUDE_AND_REMOVE:
            break; // handled above
        case REZOD_FILE_EXCLUDE_LIST:
            item->_errorString = tr("File is listed on the ignore list.");
            break;
        case REZOD_FILE_EXCLUDE_INVALID_CHAR:
            item->_errorString = invalidCharacterText(item->_file, isDirectory);
            item->_status = SyncFileItem::FileNameInvalid;
            break;
        case REZOD_FILE_EXCLUDE_TRAILING_SPACE:
            item->_errorString = tr("Filename contains trailing spaces.");
            item->_status = SyncFileItem::FileNameInvalid;
            // Success adds nothing to the message and does not bring the file into this run: the
            // item stays ignored under its old name. The extra sentence appears only when a needed
            // rename failed.
            if (localEntry.isValid()
                && !maybeRenameForWindowsCompatibility(
                    _phase->_localRoot + item->_file, excluded, localEntry)) {
                item->_errorString += QStringLiteral(" %1").arg(tr("Cannot be renamed or uploaded."));
            }
            break;
        case REZOD_FILE_EXCLUDE_LONG_FILENAME:
            item->_errorString = tr("Filename is too long.");
            item->_status = SyncFileItem::FileNameInvalid;
            break;
        case REZOD_FILE_EXCLUDE_HIDDEN:
            item->_errorString = tr("File/Folder is ignored because it's hidden.");
            break;
        case REZOD_FILE_EXCLUDE_STAT_FAILED:
            item->_errorString = tr("Stat failed.");
            break;
        case REZOD_FILE_EXCLUDE_CONFLICT:
            item->_errorString =
                tr("Conflict: Server version downloaded, local copy renamed and not uploaded.");
            item->_status = SyncFileItem::Conflict;
            break;
        case REZOD_FILE_EXCLUDE_CASE_CLASH_CONFLICT:
            item->_errorString =
                tr("Case Clash Conflict: Server file downloaded and renamed to avoid clash.");
            item->_status = SyncFileItem::FileNameClash;
            break;
        case REZOD_FILE_EXCLUDE_CANNOT_ENCODE:
            item->_errorString = tr("The filename cannot be encoded on your file system.");
            break;
        case REZOD_FILE_EXCLUDE_SERVER_BLACKLISTED: {
            QString reason;
            // These tests are no else-chain: each match overwrites the one before. A name whose
            // base and extension are both forbidden is reported for its extension. The reason
            // stays empty when the name was excluded just for being in _serverRefusedNames.
            if (serverRules.forbiddenName)
                reason = tr("Reason: the entire filename is forbidden.");
            if (serverRules.forbiddenBase)
                reason = tr("Reason: the filename has a forbidden base name (filename start).");
            if (serverRules.forbiddenExtension)
                reason = tr("Reason: the file has a forbidden extension (.%1).").arg(serverRules.extension);
            if (!serverRules.forbiddenChar.isEmpty())
                reason = tr("Reason: the filename contains a forbidden character (%1).")
                             .arg(serverRules.forbiddenChar);
            const QString text = tr("The filename is blacklisted on the server.");
            item->_errorString = reason.isEmpty() ? text : QStringLiteral("%1 %2").arg(text, reason);
            item->_status = SyncFileItem::FileNameInvalidOnServer;
            break;
        }
        case REZOD_FILE_EXCLUDE_LEADING_SPACE:
        case REZOD_FILE_EXCLUDE_LEADING_AND_TRAILING_SPACE:
            // Not produced by the rules nor by these checks.
            item->_errorString = tr("Filename contains leading spaces.");
            item->_status = SyncFileItem::FileNameInvalid;
            break;
        }
    }

    // The flags are derived from the status set in the switch, so a new case that leaves the
    // status alone does not mark the folder. The root job has no item to mark.
    if (_dirItem) {
        if (item->_status == SyncFileItem::FileNameInvalid)
            _dirItem->_isAnyInvalidCharChild = true;
        if (item->_status == SyncFileItem::FileNameClash)
            _dirItem->_isAnyCaseClashChild = true;
    }
    _descendantIgnored = true;

    // Below a selectively unsynced folder the entry is announced without an item, yet the folder's
    // flags above have already been set.
    if (inBlockList)
        emit _phase->silentlyExcluded(path);
    else
        emit _phase->itemDiscovered(item);
    return true;
}

// Returns false only when a rename was needed and could not be done. The two early returns of true
// mean that there is nothing to repair, which the caller treats like a successful rename.
bool ProcessDirectoryJob::maybeRenameForWindowsCompatibility(
    const QString &absolutePath, REZOD_EXCLUDE_TYPE excludeReason, const LocalInfo &localEntry)
{
    if (!_phase->_windowsNameRules || _phase->_spaceRuleExemptPaths.contains(absolutePath))
        return true;
    if (excludeReason != REZOD_FILE_EXCLUDE_TRAILING_SPACE)
        return true;

    const QFileInfo info(absolutePath);
    QString newName = info.fileName();
    // Strips whatever counts as white space, tabs included, and not just one blank: "report.txt  "
    // becomes "report.txt", and a name made of blanks alone becomes empty.
    while (!newName.isEmpty() && newName.back().isSpace())
        newName.chop(1);
    const QString newPath = info.absolutePath() + QLatin1Char('/') + newName;
    qCDebug(lcDisco) << "renaming" << info.fileName() << "to" << newName << newPath;
    // An empty name, or one that is taken, is no repair. The rename goes through handles from
    // the sync folder and never onto a taken name, so a folder swapped for a link meanwhile
    // keeps it from reaching outside.
    const auto from = FileSystem::relativeBelow(_phase->_localRoot, absolutePath);
    const auto to = FileSystem::relativeBelow(_phase->_localRoot, newPath);
    if (newName.isEmpty() || !from || !to)
        return false;
    QString error;
    // Device and inode of the listed entry go along, so that the rename is tied to the file
    // discovery saw and not just to its name.
    if (!FileSystem::renameBelow(_phase->_localRoot, *from, _phase->_localRoot, *to, &error,
            FileSystem::RenameTarget::KeepExisting,
            FileSystem::isEntryOf(localEntry.device, localEntry.inode))) {
        qCInfo(lcDisco) << "could not rename" << absolutePath << "to" << newName << ":" << error;
        return false;
    }
    return true;
}

// Decides whether a case-clash copy has become superfluous. It needs a journal record and an
// unchanged file; then either the original name is gone from this folder or at most one server
// entry still has that name in some spelling. On doubt it returns false and the copy stays.
bool ProcessDirectoryJob::canRemoveCaseClashConflictedCopy(
    const QString &path, const std::map<QString, Entries> &mergedEntries)
{
    const ConflictRecord record = _phase->_journalDb->caseConflictRecordByPath(path);
    // Without the record nothing says the copy was made by a download: it may be the user's.
    if (!record.isValid()) {
        qCInfo(lcDisco) << "no case clash record for" << path << "keeping it";
        return false;
    }

    // Only an untouched download may go: its time is still the one the download gave it.
    const QString copyName = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    // The map is keyed by the bare names of this directory, so the path has to be cut to its last
    // part before the lookup.
    const auto copy = mergedEntries.find(copyName);
    if (copy == mergedEntries.end() || !copy->second.localEntry.isValid()) {
        qCInfo(lcDisco) << "case clash copy" << path << "is not on disk";
        return false;
    }
    const LocalInfo &copyEntry = copy->second.localEntry;
    // A recorded time of zero or less proves nothing and keeps the copy. With a recorded time of
    // 1700, a file of time 1700 may go and one of time 1705 stays.
    if (copyEntry.isDirectory || record.baseModtime <= 0 || copyEntry.modtime != record.baseModtime) {
        qCInfo(lcDisco) << "case clash copy" << path << "changed since it was downloaded, keeping it";
        return false;
    }

    const QString baseName =
        QFileInfo(_phase->_localRoot + QLatin1Char('/') + QString::fromUtf8(record.initialBasePath))
            .fileName();
    // This lookup is exact in case, unlike the count below: "Readme.txt" is not found when the
    // folder holds just "README.txt".
    if (mergedEntries.find(baseName) == mergedEntries.end()) {
        qCDebug(lcDisco) << "original entry:" << baseName
                         << "is no longer on the server, remove conflicted copy:" << path;
        return true;
    }

    int clashes = 0;
    // Counts server entries that equal the original name apart from case. With "Readme.txt" and
    // "README.txt" on the server the count reaches 2 and the copy stays; with one of them it ends
    // at 1 and the copy may go.
    for (const auto &[name, entries] : mergedEntries) {
        if (name.compare(baseName, Qt::CaseInsensitive) == 0 && entries.serverEntry.isValid()
            && ++clashes > 1)
            return false;
    }
    qCDebug(lcDisco)
        << "original entry:" << baseName
        << "is present on the server, but there is no case-clas conflict anymore, remove conflicted copy:"
        << path;
    _phase->_followUpSyncNeeded = true;
    return true;
}

// Adds the folder to both lists independently: a list that already has it or cannot be read is
// skipped, and the other one is still handled.
void ProcessDirectoryJob::checkAndUpdateSelectiveSyncListsForE2eeFolders(const QString &path)
{
    // The lists hold folders with a final slash, so both the lookup and the new entry must use
    // that form or the same folder would be entered twice.
    const QString pathWithSlash = Utility::trailingSlashPath(path);
    for (const auto type :
        {SyncJournalDb::SelectiveSyncBlackList, SyncJournalDb::SelectiveSyncE2eeBlackList}) {
        bool ok = false;
        QStringList list = _phase->_journalDb->getSelectiveSyncList(type, &ok);
        // A list that could not be read is not written back: that would replace it.
        if (!ok) {
            qCWarning(lcDisco) << "Could not read the selective sync list" << type << "to add"
                               << pathWithSlash;
            continue;
        }
        if (list.contains(pathWithSlash))
            continue;
        list.append(pathWithSlash);
        // The list is stored sorted by case-sensitive comparison, so a new entry may not simply
        // stay at the end.
        list.sort(Qt::CaseSensitive);
        _phase->_journalDb->setSelectiveSyncList(type, list);
    }
}

// Settles what happens to a local entry that the user has deselected: an unchanged copy is removed
// from disk, while anything new or edited is kept and reported as ignored. Without a local entry
// there is nothing to do.
void ProcessDirectoryJob::processBlacklisted(
    const PathTuple &path, const LocalInfo &localEntry, const SyncJournalFileRecord &dbEntry)
{
    if (!localEntry.isValid())
        return;

    const SyncFileItemPtr item = SyncFileItem::fromSyncJournalFileRecord(dbEntry);
    item->_file = path._target;
    item->_originalFile = path._original;
    item->_inode = localEntry.inode;
    item->_device = localEntry.device;
    item->_isSelectiveSync = true;
    const bool dbIsDirectory = dbEntry.isDirectory();
    // A file must match the journal in both time and size: a row with 1700 and 10 bytes lets a
    // local file of 1700 and 10 bytes go, but one of 11 bytes stays. For directories the kind
    // suffices, since their contents are checked one by one in the child job. Without a journal
    // row the entry is kept.
    if (dbEntry.isValid()
        && ((dbEntry._modtime == localEntry.modtime && dbEntry._fileSize == localEntry.size)
            || (localEntry.isDirectory && dbIsDirectory))) {
        item->_instruction = REZOD_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Down;
    } else {
        item->_instruction = REZOD_INSTRUCTION_IGNORE;
        item->_status = SyncFileItem::FileIgnored;
        item->_errorString = tr("Ignored because of the \"choose what to sync\" blacklist");
        qCInfo(lcDisco) << "Ignored because of the \"choose what to sync\" blacklist" << item->_file
                        << "direction" << item->_direction;
        _descendantIgnored = true;
    }

    qCInfo(lcDisco) << "Discovered (blacklisted) " << item->_file << item->_instruction << item->_direction
                    << item->isDirectory();

    // A folder to be removed is not emitted here but handed to a job that walks through its
    // contents under the same block list, so changed files inside are found. An ignored folder is
    // emitted as it is and not entered.
    if (item->isDirectory() && item->_instruction != REZOD_INSTRUCTION_IGNORE) {
        auto *job = new ProcessDirectoryJob(path, item, NormalQuery, InBlackList, _lastSyncTime, this);
        connect(job, &ProcessDirectoryJob::finished, this, &ProcessDirectoryJob::subJobFinished);
        _waitingChildren.push_back(job);
    } else {
        emit _phase->itemDiscovered(item);
    }
}

} // namespace HVC
