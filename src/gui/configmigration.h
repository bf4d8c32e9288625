// Start-up migration of the configuration: moving an older configuration folder into place,
// and the clean-up, backup and version stamp when the stored client version changed.
#pragma once

#include <QString>
#include <QStringList>

namespace HVC {

// Stateless; runs on the main thread during start-up, before logging is set up.
class ConfigMigration
{
public:
    enum class Result {
        NotDue,
        Migrated,
        // The user chose Quit: nothing was deleted and the old version stays stored.
        Refused,
    };

    // Renames source to target (leaving a symbolic link at source), or, when that fails,
    // moves its plain files one by one. Nothing happens when source is not a folder.
    static void moveOlderConfigFolder(const QString &source, const QString &target);

    // When the stored version differs: removes the updater's keys, re-registers the login
    // item, switches the delete-all prompt off, backs up every "*.cfg", asks about keys a newer
    // version wrote (when the configuration wants the question) and removes them, then stores
    // the running version. The keys to delete or ignore come from both registries.
    static Result migrate(const QStringList &deleteKeys, const QStringList &ignoreKeys);
};

} // namespace HVC
