// The fuzz target's path helpers: the slash helpers of the library's utility header, alike.
#pragma once

#include <QString>

namespace HVC::Utility {

inline QString trailingSlashPath(const QString &path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

inline QString noLeadingSlashPath(const QString &path)
{
    return path.size() > 1 && path.startsWith(QLatin1Char('/')) ? path.mid(1) : path;
}

inline QString noTrailingSlashPath(const QString &path)
{
    return path.size() > 1 && path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path;
}

} // namespace HVC::Utility
