// What the server lets the user do with one entry, read from its "permissions" letters and
// the entry's share attributes and mount-root property, and stored in the journal as letters.
#pragma once

#include "rezodlib.h"

#include <QByteArray>
#include <QDebug>
#include <QLoggingCategory>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QVariant>

namespace HVC {

TOLVARY_REZOD_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcRemotePermissions)

    // A 16-bit value passed by value. Bit 0 marks it as known: the default (null) value means the
    // server sent no permissions, and any value read from a string, even an empty one, is not null.
    class TOLVARY_REZOD_EXPORT RemotePermissions
{
public:
    // Bit numbers; the letter of each is at the same position in " GWDNVCKRSMm".
    enum Permissions {
        CanRead = 1,              // G
        CanWrite = 2,             // W
        CanDelete = 3,            // D
        CanRename = 4,            // N
        CanMove = 5,              // V
        CanAddFile = 6,           // C
        CanAddSubDirectories = 7, // K
        CanReshare = 8,           // R
        IsShared = 9,             // S
        // The root of a mounted external storage.
        IsMounted = 10, // M
        // An entry inside a mounted storage.
        IsMountedSub = 11, // m
        PermissionsCount = IsMountedSub
    };

    // How fromServerString treats the letter M.
    enum class MountedPermissionAlgorithm {
        // M without "is-mount-root" (or with it "false") means inside a mount: becomes m.
        FromMountRootProperty = 0,
        KeepServerLetters = 1,
    };

    RemotePermissions() = default;

    bool isNull() const { return !(_value & 1); }
    bool testPermission(Permissions p) const { return _value & (1 << p); }
    void addPermission(Permissions p) { _value |= (1 << p) | 1; }
    void removePermission(Permissions p) { _value &= ~(1 << p); }

    // The letters of the set bits in table order; " " for a known value without any, empty
    // for the null value.
    QByteArray toDbValue() const;
    QString toString() const;

    static RemotePermissions fromDbValue(QByteArrayView value);

    // otherProperties: the entry's other WebDAV properties by name without namespace; only
    // "share-attributes" and "is-mount-root" are read.
    static RemotePermissions fromServerString(const QString &value, MountedPermissionAlgorithm algorithm,
        const QMap<QString, QString> &otherProperties);
    static RemotePermissions fromServerString(const QString &value, MountedPermissionAlgorithm algorithm,
        const QMap<QString, QVariant> &otherProperties);

    friend bool operator==(RemotePermissions a, RemotePermissions b) { return a._value == b._value; }
    friend bool operator!=(RemotePermissions a, RemotePermissions b) { return a._value != b._value; }

    friend QDebug operator<<(QDebug debug, RemotePermissions permissions)
    {
        QDebugStateSaver saver(debug);
        debug.noquote() << permissions.toString();
        return debug;
    }

private:
    template <typename Value>
    static RemotePermissions fromServerStringImpl(const QString &value, MountedPermissionAlgorithm algorithm,
        const QMap<QString, Value> &otherProperties);

    quint16 _value = 0;
};

} // namespace HVC

Q_DECLARE_METATYPE(HVC::RemotePermissions)
