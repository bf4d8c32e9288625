// The synchronisation library's own file and header helpers beside the common base's.
#pragma once

#include "tolvarysynclib.h"

#include <QByteArray>

namespace HVC {

// The bare value of an ETag header: no weak marker "W/", no "-gzip", no enclosing quotes.
// A null pointer gives an empty result.
TOLVARYSYNC_EXPORT QByteArray parseEtag(const char *header);

} // namespace HVC
