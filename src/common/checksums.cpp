// Checksum header helpers and the jobs that compute and validate checksums.
#include "checksums.h"

#include <QCryptographicHash>
#include <QLoggingCategory>

#include <array>

namespace HVC {

Q_LOGGING_CATEGORY(lcChecksums, "brevora.sync.checksums", QtInfoMsg)

namespace {
    // Most trusted first: the order in which findBestChecksum looks for them.
    constexpr std::array<const char *, 5> checksumTypesByPreference = {
        checksumTypeSha3_256, checksumTypeSha256, checksumTypeSha1, checksumTypeMd5, checksumTypeAdler32
    };
}

QByteArray canonicalChecksumType(const QByteArray &type)
{
    for (const char *known : checksumTypesByPreference) {
        if (type.compare(known, Qt::CaseInsensitive) == 0)
            return QByteArray(known);
    }
    return {};
}

QByteArray makeChecksumHeader(const QByteArray &type, const QByteArray &checksum)
{
    if (type.isEmpty() || checksum.isEmpty())
        return {};
    return type + ':' + checksum;
}

bool parseChecksumHeader(const QByteArray &header, QByteArray *type, QByteArray *checksum)
{
    if (header.isEmpty()) {
        type->clear();
        checksum->clear();
        return true;
    }
    const auto colon = header.indexOf(':');
    if (colon < 0)
        return false;
    *type = header.left(colon);
    *checksum = header.mid(colon + 1);
    return true;
}

QByteArray parseChecksumHeaderType(const QByteArray &header)
{
    const auto colon = header.indexOf(':');
    if (colon < 0)
        return {};
    return header.left(colon);
}

QByteArray findBestChecksum(const QByteArray &checksums)
{
    if (checksums.isEmpty())
        return {};

    // The server writes type names in any case; search a folded copy of the same length.
    const QByteArray folded = checksums.toUpper();
    for (const char *type : checksumTypesByPreference) {
        const QByteArray prefix = QByteArray(type).toUpper() + ':';
        const auto start = folded.indexOf(prefix);
        if (start < 0)
            continue;
        // The entry ends at a space or at the closing tag of the property that carried it.
        auto end = checksums.size();
        for (const char stop : { ' ', '<' }) {
            const auto at = checksums.indexOf(stop, start);
            if (at >= 0 && at < end)
                end = at;
        }
        const auto digestStart = start + prefix.size();
        const QByteArray digest = checksums.mid(digestStart, end - digestStart).toLower();
        // A type without a value says nothing; a weaker type may still be usable.
        if (!digest.isEmpty())
            return QByteArray(type) + ':' + digest;
    }
    qCWarning(lcChecksums) << "Failed to parse" << checksums;
    return {};
}

QByteArray calcSha256(const QByteArray &data)
{
    if (data.isEmpty())
        return {};
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

bool checksumsEqual(const QByteArray &a, const QByteArray &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool uploadChecksumEnabled()
{
    static const bool enabled = qEnvironmentVariableIsEmpty("HALVANE_DISABLE_CHECKSUM_UPLOAD");
    return enabled;
}

} // namespace HVC
