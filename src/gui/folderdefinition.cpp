// The folder definition and its settings keys.
#include "folderdefinition.h"

#include "abstractcredentials.h"
#include "account.h"
#include "folderman.h"
#include "syncjournaldb.h"

#include <QDir>
#include <QLoggingCategory>
#include <QSettings>

namespace HVC {

// Turns one FolderDefinition into settings keys and back, and brings its paths into their fixed
// form. save and load work in whatever group the QSettings object stands in, so the caller enters
// the folder's subgroup first. The alias is not stored as a key: load takes it from the subgroup
// name. The journal methods build on localPath, which load has normalised before it returns.
Q_DECLARE_LOGGING_CATEGORY(lcFolder)

namespace {
    const auto localPathC = QStringLiteral("localPath");
    const auto journalPathC = QStringLiteral("journalPath");
    const auto targetPathC = QStringLiteral("targetPath");
    const auto pausedC = QStringLiteral("paused");
    const auto pausedForTermsC = QStringLiteral("pausedForTermsOfService");
    const auto ignoreHiddenFilesC = QStringLiteral("ignoreHiddenFiles");
    const auto virtualFilesModeC = QStringLiteral("virtualFilesMode");
    const auto versionC = QStringLiteral("version");
    const auto navigationPaneClsidC = QStringLiteral("navigationPaneClsid");
    const auto bookmarkDataC = QStringLiteral("securityScopedBookmarkData");
    // Read by load as a fallback but not written by save.
    const auto usePlaceholdersC = QStringLiteral("usePlaceholders");

    // The per-folder "version" written: the Windows mode needs a reader that knows it.
    constexpr int settingsVersionWindowsMode = 3;
    constexpr int settingsVersion = 2;
} // namespace

void FolderDefinition::save(QSettings &settings, const FolderDefinition &folder)
{
    settings.setValue(localPathC, folder.localPath);
    settings.setValue(journalPathC, folder.journalPath);
    settings.setValue(targetPathC, folder.targetPath);
    settings.setValue(pausedC, folder.paused);
    // Both flags must be set for the key to be written. Otherwise it is removed, since a key left
    // from an earlier save would make a later pause by the user load as one for the terms.
    if (folder.paused && folder.pausedForTermsOfService)
        settings.setValue(pausedForTermsC, true);
    else
        settings.remove(pausedForTermsC);
    settings.setValue(ignoreHiddenFilesC, folder.ignoreHiddenFiles);
    settings.setValue(virtualFilesModeC, Vfs::modeToString(folder.virtualFilesMode));
    settings.setValue(versionC,
        folder.virtualFilesMode == Vfs::WindowsCfApi ? settingsVersionWindowsMode : settingsVersion);

    // Removing the key for a null id keeps a value saved earlier from coming back on the next
    // load.
    if (!folder.navigationPaneClsid.isNull())
        settings.setValue(navigationPaneClsidC, folder.navigationPaneClsid);
    else
        settings.remove(navigationPaneClsidC);

    if (!folder.securityScopedBookmarkData.isEmpty())
        settings.setValue(bookmarkDataC, folder.securityScopedBookmarkData);
    else
        settings.remove(bookmarkDataC);
}

bool FolderDefinition::load(QSettings &settings, const QString &alias, FolderDefinition *folder)
{
    folder->alias = FolderMan::unescapeAlias(alias);
    folder->localPath = settings.value(localPathC).toString();
    folder->journalPath = settings.value(journalPathC).toString();
    folder->targetPath = settings.value(targetPathC).toString();
    folder->paused = settings.value(pausedC, false).toBool();
    folder->pausedForTermsOfService = folder->paused && settings.value(pausedForTermsC, false).toBool();
    // A missing key means true here, although a freshly constructed definition holds false.
    folder->ignoreHiddenFiles = settings.value(ignoreHiddenFilesC, true).toBool();
    folder->navigationPaneClsid = settings.value(navigationPaneClsidC).toUuid();

    // Off remains for an unknown mode text and for settings with neither key. The legacy flag
    // counts only while the mode text is empty: an unknown text together with usePlaceholders =
    // true still gives Off.
    folder->virtualFilesMode = Vfs::Off;
    const QString modeText = settings.value(virtualFilesModeC).toString();
    if (!modeText.isEmpty()) {
        if (const auto mode = Vfs::modeFromString(modeText))
            folder->virtualFilesMode = *mode;
        else
            qCWarning(lcFolder) << "Unknown virtualFilesMode:" << modeText << "assuming 'off'";
    } else if (settings.value(usePlaceholdersC, false).toBool()) {
        folder->virtualFilesMode = Vfs::WithSuffix;
        folder->fromLegacyPlaceholders = true;
    }

    folder->securityScopedBookmarkData = settings.value(bookmarkDataC).toByteArray();

    folder->localPath = prepareLocalPath(folder->localPath);
    folder->targetPath = prepareTargetPath(folder->targetPath);
    return true;
}

QString FolderDefinition::prepareLocalPath(const QString &path)
{
    QString p = QDir::fromNativeSeparators(path);
    if (!p.endsWith(QLatin1Char('/')))
        p.append(QLatin1Char('/'));
    return p;
}

// The trailing slash is cut before the leading one is added, which keeps the root intact: "/"
// becomes "" and then "/" again. "docs/" becomes "/docs", and an empty path becomes "/".
QString FolderDefinition::prepareTargetPath(const QString &path)
{
    QString p = path;
    if (p.endsWith(QLatin1Char('/')))
        p.chop(1);
    if (!p.startsWith(QLatin1Char('/')))
        p.prepend(QLatin1Char('/'));
    return p;
}

QString FolderDefinition::absoluteJournalPath() const
{
    return QDir(localPath).filePath(journalPath);
}

QString FolderDefinition::defaultJournalPath(const AccountPtr &account) const
{
    const auto *credentials = account->credentials();
    // Without credentials the user is an empty string, and the name is still made from the other
    // three values.
    const QString user = credentials ? credentials->user() : QString();
    return SyncJournalDb::makeDbName(localPath, account->url(), targetPath, user);
}

} // namespace HVC
