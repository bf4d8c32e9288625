// Where a folder stands in the configuration: one subgroup of one of its account's three
// folders groups.
#include "folder.h"

#include "folderman.h"

#include <QDir>
#include <QLoggingCategory>
#include <QSettings>

namespace HVC {

Q_DECLARE_LOGGING_CATEGORY(lcFolder)

namespace {
    const auto foldersC = QStringLiteral("Folders");
    const auto multifoldersC = QStringLiteral("Multifolders");
    const auto foldersWithPlaceholdersC = QStringLiteral("FoldersWithPlaceholders");
} // namespace

void Folder::removeFromSettings() const
{
    auto settings = _accountState->settings();
    const QString subgroup = FolderMan::escapeAlias(_definition.alias);
    for (const auto &group : {foldersC, multifoldersC, foldersWithPlaceholdersC}) {
        settings->beginGroup(group);
        settings->remove(subgroup);
        settings->endGroup();
    }
}

void Folder::saveToSettings() const
{
    // A folder never stands in two groups.
    removeFromSettings();

    auto settings = _accountState->settings();

    bool pathUsedByOthers = false;
    if (const auto *folderMan = FolderMan::instance()) {
        const QString ownPath = cleanPath();
        for (const auto *other : folderMan->map()) {
            if (other != this && other->cleanPath() == ownPath) {
                pathUsedByOthers = true;
                break;
            }
        }
    }

    QString group;
    if (virtualFilesEnabled() || _saveInFoldersWithPlaceholders)
        group = foldersWithPlaceholdersC;
    else if (_saveBackwardsCompatible || !pathUsedByOthers)
        group = foldersC;
    else
        group = multifoldersC;

    settings->beginGroup(group);
    settings->beginGroup(FolderMan::escapeAlias(_definition.alias));
    FolderDefinition::save(*settings, _definition);
    settings->sync();
    qCInfo(lcFolder) << "Saved folder" << _definition.alias << "to settings, status" << settings->status();
}

} // namespace HVC
