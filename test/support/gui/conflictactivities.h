// Conflicts as the tray lists them: a base file and its conflict copy on disk in a sync folder,
// and the activity the resolve-conflicts window is opened with.
#pragma once

#include "activity.h"
#include "folder.h"

#include <QStringList>

namespace TestSupport {

// The conflict copy's name of a base name ("a.txt" -> "a (conflicted copy alice 2026-12-27 ...).txt").
QString conflictCopyName(const QString &baseName);

// One conflict activity per base name: the base file holds "server", its copy "local content".
HVC::ActivityList makeConflicts(HVC::Folder *folder, const QStringList &baseNames);

} // namespace TestSupport
