// A file of a sync folder as the program knows it after a sync: on disk and in the journal.
#pragma once

#include "folder.h"
#include "syncjournalfilerecord.h"

namespace TestSupport {

// Writes the file below the folder (parent folders made) and its journal record; false when
// either fails. The record carries the given id, type and lock.
bool addSyncedFile(HVC::Folder *folder, const QByteArray &relativePath, const QByteArray &fileId,
    ItemType type = ItemTypeFile, const HVC::SyncJournalFileLockInfo &lock = {});

} // namespace TestSupport
