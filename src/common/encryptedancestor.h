// Whether an item of a sync folder lies below an encrypted folder, as the journal records it.
#pragma once

#include "rezodlib.h"

#include <QString>

#include <optional>

namespace HVC {

class SyncJournalDb;

// Whether any recorded ancestor of the folder-relative path is an encrypted folder, by its
// status or by a server name of its own (the device that made it may keep no status). Every
// ancestor counts, not only the nearest recorded one: a new subfolder has no record yet. None
// when a lookup fails.
TOLVARY_REZOD_EXPORT std::optional<bool> hasEncryptedAncestor(SyncJournalDb &journal, const QString &path);

} // namespace HVC
