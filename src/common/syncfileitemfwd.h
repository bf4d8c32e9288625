// The sync item type as the low-level library names it: the virtual-files interface passes items
// on to its implementation and reads no field of them.
#pragma once

#include <QSharedPointer>

namespace HVC {

class SyncFileItem;
using SyncFileItemPtr = QSharedPointer<SyncFileItem>;

} // namespace HVC
