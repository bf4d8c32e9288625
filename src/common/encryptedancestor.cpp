// Whether an item lies below an encrypted folder.
#include "encryptedancestor.h"

#include "syncjournaldb.h"

#include <QLoggingCategory>

namespace HVC {

// Walks from an item's path up to the top folder, looking up each parent in the journal until one
// proves encrypted or a lookup fails.
Q_LOGGING_CATEGORY(lcEncryptedAncestor, "brevora.sync.database.encryptedancestor", QtInfoMsg)

std::optional<bool> hasEncryptedAncestor(SyncJournalDb &journal, const QString &path)
{
    QString ancestor = path;
    for (;;) {
        // For "a/b/c" this looks up "a/b", then "a", which has no slash left and ends the walk.
        const qsizetype slash = ancestor.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            return false;
        ancestor.truncate(slash);
        SyncJournalFileRecord record;
        if (!journal.getFileRecord(ancestor, &record)) {
            qCWarning(lcEncryptedAncestor) << "could not get file from local DB" << ancestor;
            return std::nullopt;
        }
        if (record.isValid() && (record.isE2eEncrypted() || !record._e2eMangledName.isEmpty()))
            return true;
    }
}

} // namespace HVC
