// Parsing and journal form of RemotePermissions.
#include "remotepermissions.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>

namespace HVC {

Q_LOGGING_CATEGORY(lcRemotePermissions, "brevora.sync.remotepermissions", QtInfoMsg)

namespace {

    // The position of a letter is its bit number; the space stands for the marker bit.
    constexpr char letters[] = " GWDNVCKRSMm";
    // Leaves out the terminating NUL that sizeof counts: 12 characters, for bits 0 to 11.
    constexpr int letterCount = sizeof(letters) - 1;

    // The bit of a letter, or -1 when it is not in the table.
    int bitOf(char16_t c)
    {
        // The range check must come before the cast to char: cut to eight bits, U+0147 would
        // become 0x47 and pass for G.
        if (c == 0 || c > 0x7f)
            return -1;
        const void *found = std::memchr(letters, static_cast<char>(c), letterCount);
        return found ? static_cast<int>(static_cast<const char *>(found) - letters) : -1;
    }

    // The two overloads of this helper and of isFalseText let one template serve both QString and
    // QVariant property maps.
    QString propertyText(const QString &value)
    {
        return value;
    }
    QString propertyText(const QVariant &value)
    {
        return value.toString();
    }

    bool isFalseText(const QString &value)
    {
        return value == QLatin1String("false");
    }
    bool isFalseText(const QVariant &value)
    {
        return value == QVariant(QStringLiteral("false"));
    }

    // The first share attribute of scope "permissions" and key "download" decides; anything
    // but the JSON value true in its "value" forbids downloads.
    bool downloadForbidden(const QString &shareAttributes)
    {
        // Text that does not parse as a JSON array gives an empty array here, so the loop finds
        // nothing and downloads stay allowed.
        const QJsonArray attributes = QJsonDocument::fromJson(shareAttributes.toUtf8()).array();
        for (const QJsonValue &element : attributes) {
            const QJsonObject attribute = element.toObject();
            if (attribute.value(QLatin1String("scope")) != QJsonValue(QLatin1String("permissions"))
                || attribute.value(QLatin1String("key")) != QJsonValue(QLatin1String("download")))
                continue;
            // A matching attribute without a "value" still decides: it allows the download, and
            // later attributes are not looked at.
            if (!attribute.contains(QLatin1String("value")))
                return false;
            // The comparison is by JSON type as well, so the string "true" or the number 1 also
            // forbids.
            return attribute.value(QLatin1String("value")) != QJsonValue(true);
        }
        return false;
    }

} // namespace

QByteArray RemotePermissions::toDbValue() const
{
    QByteArray result;
    if (isNull())
        return result;
    result.reserve(PermissionsCount);
    // Starts at 1 because bit 0 is the marker, not a permission. With _value 7 (bits 0, 1 and 2)
    // the result is "GW".
    for (int bit = 1; bit <= PermissionsCount; ++bit) {
        if (_value & (1 << bit))
            result.append(letters[bit]);
    }
    // An empty result would read back through fromDbValue as null. The space maps to bit 0, so " "
    // reads back as 1: known, but without permissions.
    if (result.isEmpty())
        result = QByteArrayLiteral(" ");
    return result;
}

QString RemotePermissions::toString() const
{
    return QString::fromUtf8(toDbValue());
}

RemotePermissions RemotePermissions::fromDbValue(QByteArrayView value)
{
    RemotePermissions result;
    if (value.isEmpty())
        return result;
    // Set before the letters are read, so a value made up only of unknown characters is still not
    // null. Those characters are skipped.
    result._value = 1;
    for (const char c : value) {
        if (c == 0)
            break;
        const int bit = bitOf(static_cast<unsigned char>(c));
        if (bit >= 0)
            result._value |= 1 << bit;
    }
    return result;
}

template <typename Value>
RemotePermissions RemotePermissions::fromServerStringImpl(
    const QString &value, MountedPermissionAlgorithm algorithm, const QMap<QString, Value> &otherProperties)
{
    RemotePermissions result;
    result._value = 1;
    for (const QChar c : value) {
        const int bit = bitOf(c.unicode());
        if (bit >= 0)
            result._value |= 1 << bit;
    }

    const auto shareAttributes = otherProperties.constFind(QStringLiteral("share-attributes"));
    // Runs after the letters are read, so a forbidding share attribute takes CanRead away even
    // when the server sent G.
    if (shareAttributes != otherProperties.cend() && downloadForbidden(propertyText(*shareAttributes)))
        result.removePermission(CanRead);

    if (algorithm == MountedPermissionAlgorithm::FromMountRootProperty && result.testPermission(IsMounted)) {
        const auto mountRoot = otherProperties.constFind(QStringLiteral("is-mount-root"));
        // For "M" alone, _value is 1025 (bits 0 and 10). Without the property it becomes 2049
        // (bits 0 and 11), so toDbValue gives "m".
        if (mountRoot == otherProperties.cend() || isFalseText(*mountRoot)) {
            result.removePermission(IsMounted);
            result.addPermission(IsMountedSub);
        }
    }
    return result;
}

RemotePermissions RemotePermissions::fromServerString(
    const QString &value, MountedPermissionAlgorithm algorithm, const QMap<QString, QString> &otherProperties)
{
    return fromServerStringImpl(value, algorithm, otherProperties);
}

RemotePermissions RemotePermissions::fromServerString(const QString &value,
    MountedPermissionAlgorithm algorithm, const QMap<QString, QVariant> &otherProperties)
{
    return fromServerStringImpl(value, algorithm, otherProperties);
}

} // namespace HVC
