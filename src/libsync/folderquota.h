// What the server reports of a folder's quota: bytes used and bytes still available.
#pragma once

#include <QtGlobal>

namespace HVC {

// A plain value; -1 in either field means the server gave no usable value.
struct FolderQuota
{
    // Whether the server listing has an entry for the item being decided.
    enum class ServerEntry {
        Missing = 0,
        Present = 1,
    };

    qint64 bytesUsed = -1;
    qint64 bytesAvailable = -1;

    // The WebDAV property names the values come from.
    static constexpr char usedBytesC[] = "quota-used-bytes";
    static constexpr char availableBytesC[] = "quota-available-bytes";
};

} // namespace HVC
