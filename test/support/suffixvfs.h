// The built suffix plug-in for tests: loaded the way the program's loader does, through Qt's
// plug-in loader, never linked.
#pragma once

#include "vfs.h"

#include <memory>

namespace TestSupport {

// The plug-in file of this build (without extension), in the build's plug-in directory.
QString suffixPluginPath();

// A new suffix-mode Vfs from the build's plug-in, not started; null (with a warning) when the
// plug-in cannot be loaded.
std::unique_ptr<HVC::Vfs> loadSuffixVfs();

// loadSuffixVfs, started on a folder (its path ending with "/") and its journal.
std::unique_ptr<HVC::Vfs> startSuffixVfs(const QString &folderPath, HVC::SyncJournalDb *journal);

} // namespace TestSupport
