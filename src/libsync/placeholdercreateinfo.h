// What a virtual-files layer needs to create the placeholder of one server entry.
#pragma once

#include "remoteinfo.h"

#include <QString>

#include <string>

namespace HVC {

// A plain value, moved into the promise of a remote folder listing.
struct PlaceholderCreateInfo
{
    // The entry's name, also as a wide string (UCS-4 here) for interfaces that want one.
    QString fileName;
    std::wstring wideFileName;
    // Relative to the sync folder's root, as the journal keys it.
    QString relativePath;
    RemoteInfo remoteInfo;
    // Unused; 0.
    qint32 reserved = 0;
};

} // namespace HVC
