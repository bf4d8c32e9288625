// The fuzz target's checksum helper: lower-case hex SHA-256.
#pragma once

#include <QByteArray>
#include <QCryptographicHash>

namespace HVC {

inline QByteArray calcSha256(const QByteArray &data)
{
    if (data.isEmpty())
        return {};
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

} // namespace HVC
