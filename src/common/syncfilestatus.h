// A file's status as the file manager shows it, and its word in the socket protocol.
#pragma once

#include "rezodlib.h"

#include <QByteArray>
#include <QMetaType>

namespace HVC {

// A small value, copied freely. Equal when both tag and shared flag are equal.
class TOLVARY_REZOD_EXPORT SyncFileStatus
{
public:
    enum SyncFileStatusTag : qint32 {
        StatusNone = 0,
        StatusSync = 1,
        // A directory with an error somewhere below it.
        StatusWarning = 2,
        StatusUpToDate = 3,
        StatusError = 4,
        StatusExcluded = 5,
    };

    SyncFileStatus() = default;
    SyncFileStatus(SyncFileStatusTag tag)
        : _tag(tag)
    {
    }

    void set(SyncFileStatusTag tag) { _tag = tag; }
    SyncFileStatusTag tag() const { return _tag; }
    void setShared(bool isShared) { _shared = isShared; }
    bool shared() const { return _shared; }

    // "NOP", "SYNC", "IGNORE", "OK" or "ERROR", with "+SWM" appended when shared (never to "NOP").
    QByteArray toSocketAPIString() const;

private:
    SyncFileStatusTag _tag = StatusNone;
    bool _shared = false;
};

inline bool operator==(const SyncFileStatus &a, const SyncFileStatus &b)
{
    return a.tag() == b.tag() && a.shared() == b.shared();
}

inline bool operator!=(const SyncFileStatus &a, const SyncFileStatus &b)
{
    return !(a == b);
}

} // namespace HVC

Q_DECLARE_METATYPE(HVC::SyncFileStatus)
