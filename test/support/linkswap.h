// What another program of the same user does between a job's look at a folder and its change:
// the folder swapped for a link to a folder outside (stateBelow in localfiles.h then shows that
// nothing there was created, changed or removed).
#pragma once

#include <QString>

namespace TestSupport {

// Moves folder aside (to folder + "-kept", beside it) and puts a link to target in its place.
// False when either step failed.
bool swapFolderForLink(const QString &folder, const QString &target);

} // namespace TestSupport
