// The per-folder ignore list (".sync-exclude.lst" in the folder or sub-folder) opened for editing.
#include "accountsettings.h"

#include <QLoggingCategory>

namespace HVC {

Q_DECLARE_LOGGING_CATEGORY(lcAccountSettings)

void AccountSettings::openIgnoredFilesDialog(const QString &absFolderPath)
{
    const QString ignoreFile = absFolderPath + QStringLiteral(".sync-exclude.lst");
    qCInfo(lcAccountSettings) << "The ignore-list editor is not available yet for" << ignoreFile;
}

} // namespace HVC
