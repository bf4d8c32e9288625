// The quota of a server folder: bytes used and bytes available, as the server reports them.
#pragma once

#include <QtGlobal>

namespace HVC {

// A plain value; -1 in either field means the server gave no usable value.
struct FolderQuota
{
    // The WebDAV property names the values come from.
    static constexpr char usedBytesC[] = "quota-used-bytes";
    static constexpr char availableBytesC[] = "quota-available-bytes";

    // Whether the item whose quota is asked for has an entry on the server.
    enum ServerEntry {
        Missing = 0,
        Present = 1,
    };

    qint64 bytesUsed = -1;
    qint64 bytesAvailable = -1;
};

} // namespace HVC
