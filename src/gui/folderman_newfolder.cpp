// Whether a local path may become a new sync folder, and a free path to propose for one.
#include "folderman.h"

#include "account.h"
#include "filesystembase.h"
#include "utility.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

namespace HVC {

// Judges a local path first by the file system alone, then against the registered folders.
// checkPathValidityForNewFolder runs both stages; comparablePath brings the two sides to one form,
// so that equality and nesting become string comparisons. findGoodPathForNewSyncFolder feeds it
// numbered variants of a base path until one passes. Nothing is created or reserved here, so an
// answer holds only for the moment it is given.
Q_DECLARE_LOGGING_CATEGORY(lcFolderMan)

namespace {
    // The last number tried, inclusive: /home/u/Cloud is followed by /home/u/Cloud2 and so on to
    // /home/u/Cloud100. A 1 is never appended.
    constexpr int lastNumberedCandidate = 100;

    // The error of the path itself or, for a path that does not exist yet, of its nearest
    // existing ancestor (which the text then names); empty when it is usable.
    QString localPathError(const QString &path)
    {
        if (path.isEmpty())
            return FolderMan::tr("Please choose a different location. The selected folder isn't valid.");
        const QString native = QDir::toNativeSeparators(path);
        // A missing directory lists no journals, so it passes on to the existence test. One
        // journal is enough to refuse a new folder, whereas unsupportedConfiguration objects only
        // from two.
        if (FolderMan::numberOfSyncJournals(path) >= 1)
            return FolderMan::tr(
                "Please choose a different location. %1 is already being used as a sync folder.")
                .arg(native);
        if (!FileSystem::fileExists(path)) {
            const QString parent = QFileInfo(path).dir().path();
            // A root is its own parent, which ends the recursion. Otherwise, with only /home/u
            // existing, /home/u/a/b is judged by the journals, type and permissions of /home/u.
            if (parent == path)
                return FolderMan::tr("Please choose a different location. The path %1 doesn't exist.")
                    .arg(native);
            return localPathError(parent);
        }
        if (!FileSystem::isDir(path))
            return FolderMan::tr("Please choose a different location. The path %1 isn't a folder.")
                .arg(native);
        if (!FileSystem::isWritable(path)) {
            return FolderMan::tr(
                "Please choose a different location. You don't have enough permissions to write to %1.",
                "folder location")
                .arg(native);
        }
        return {};
    }

    // The canonical path (links resolved) of the path, or of its nearest existing ancestor with
    // the missing rest appended.
    QString canonicalOrNearestPath(const QString &path)
    {
        const QFileInfo info(path);
        if (FileSystem::fileExists(path, info))
            return info.canonicalFilePath();
        const QString parent = info.dir().path();
        if (parent == path)
            return path;
        // If /link points to /data and a/b is missing, /link/a/b becomes /data/a/b. Below the root
        // this yields a double slash, which cleanPath in comparablePath reduces on Unix.
        return canonicalOrNearestPath(parent) + QLatin1Char('/') + info.fileName();
    }

    // The closing slash makes prefix tests stop at whole names: /home/u/Cloud2/ does not start
    // with /home/u/Cloud/.
    QString comparablePath(const QString &path)
    {
        return QDir::cleanPath(canonicalOrNearestPath(path)) + QLatin1Char('/');
    }
} // namespace

// Valid comes with an empty text and each error with a filled one; findGoodPathForNewSyncFolder
// tests the text alone, so the two must stay in step.
std::pair<FolderMan::PathValidityResult, QString> FolderMan::checkPathValidityForNewFolder(
    const QString &path, const QUrl &serverUrl) const
{
    if (const QString error = localPathError(path); !error.isEmpty()) {
        qCDebug(lcFolderMan) << path << error;
        return {PathValidityResult::ErrorInvalidPath, error};
    }

    const auto sensitivity = Utility::fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive;
    const QString wanted = comparablePath(path);
    const QString native = QDir::toNativeSeparators(path);
    for (const auto *folder : std::as_const(_folderMap)) {
        const QString existing = comparablePath(folder->path());
        const bool same = existing.compare(wanted, sensitivity) == 0;
        // Equal paths are prefixes of each other, so they are kept out of both nesting tests and
        // handled separately below.
        if (!same && existing.startsWith(wanted, sensitivity)) {
            return {PathValidityResult::ErrorContainsSyncFolder,
                tr("Please choose a different location. %1 is already being used as a sync folder.")
                    .arg(native)};
        }
        if (!same && wanted.startsWith(existing, sensitivity)) {
            return {PathValidityResult::ErrorInsideSyncFolder,
                tr("Please choose a different location. %1 is already contained in a folder used as a sync folder.")
                    .arg(native)};
        }
        // An equal path is refused here only for the same server and user. Without a valid
        // serverUrl this comparison is skipped.
        if (same && serverUrl.isValid()) {
            const auto account = folder->accountState()->account();
            QUrl folderServerUrl = account->url();
            // The user becomes part of the compared URL, so two users of one server count as
            // different; the caller's serverUrl must carry the user name as well.
            folderServerUrl.setUserName(account->credentials() ? account->credentials()->user() : QString());
            if (folderServerUrl == serverUrl) {
                return {PathValidityResult::ErrorUsedForSameAccount,
                    tr("Please choose a different location. %1 is already being used as a sync folder for %2.",
                        "folder location, server url")
                        .arg(native, serverUrl.toString())};
            }
        }
    }
    return {PathValidityResult::Valid, QString()};
}

QString FolderMan::findGoodPathForNewSyncFolder(
    const QString &basePath, const QUrl &serverUrl, GoodPathStrategy strategy) const
{
    // Inside a sync folder no numbered variant would help.
    if (folderForPath(QFileInfo(QFileInfo(basePath).path()).canonicalFilePath()))
        return basePath;

    for (int number = 1; number <= lastNumberedCandidate; ++number) {
        const QString candidate = number == 1 ? basePath : basePath + QString::number(number);
        const bool valid = checkPathValidityForNewFolder(candidate, serverUrl).second.isEmpty();
        const bool free = strategy == GoodPathStrategy::ExistingPathAllowed || !QFileInfo::exists(candidate);
        if (valid && free)
            return candidate;
    }
    // Reached when all candidates failed. The returned path has then not passed the check, so a
    // caller must validate the result itself.
    return basePath;
}

} // namespace HVC
