// The persisted description of one sync folder and the keys it is stored under in a folder
// subgroup of the configuration file.
#pragma once

#include "accountfwd.h"
#include "vfs.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

class QSettings;

namespace HVC {

// A plain value, copied freely. localPath always ends with "/"; targetPath begins with "/" and
// has no trailing "/" except the root itself (the forms prepareLocalPath and prepareTargetPath
// give); journalPath is relative to localPath unless an older version stored an absolute one.
struct FolderDefinition
{
    // The highest per-folder "version" this program reads.
    static constexpr int maxSettingsVersion = 13;

    QString alias;
    QString localPath;
    QString journalPath;
    QString targetPath;
    bool paused = false;
    // The pause is the terms of service's, not the user's: signing them lifts it. Saved only
    // while set.
    bool pausedForTermsOfService = false;
    bool ignoreHiddenFiles = false;
    Vfs::Mode virtualFilesMode = Vfs::Off;
    // Kept from the settings only; nothing here assigns one.
    QUuid navigationPaneClsid;
    // The mode came from the legacy key "usePlaceholders"; never saved.
    bool fromLegacyPlaceholders = false;
    QByteArray securityScopedBookmarkData;

    // Writes the keys into the group settings stands in (the folder's subgroup).
    static void save(QSettings &settings, const FolderDefinition &folder);
    // Reads the group settings stands in; alias is the escaped subgroup name. Never fails.
    static bool load(QSettings &settings, const QString &alias, FolderDefinition *folder);

    static QString prepareLocalPath(const QString &path);
    static QString prepareTargetPath(const QString &path);

    // journalPath resolved against localPath; an absolute journalPath comes back as it is.
    [[nodiscard]] QString absoluteJournalPath() const;
    // The journal file name for this folder with that account: it depends on user, server and
    // remote folder, so two accounts syncing into one directory get two journals.
    [[nodiscard]] QString defaultJournalPath(const AccountPtr &account) const;
};

} // namespace HVC
