// The check that keeps the propagation's local writes inside the sync folder's real folders.
#include "halvanepropagator.h"

#include <QFile>
#include <QStringList>

#include <sys/stat.h>

namespace HVC {

QString HalvanePropagator::replacedFolderAbove(const QString &relative) const
{
    const QStringList parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString path;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        if (i > 0)
            path += QLatin1Char('/');
        path += parts.at(i);
        struct stat info;
        // A folder that is gone holds nothing a write could reach; the write fails on its own.
        if (::lstat(QFile::encodeName(fullLocalPath(path)).constData(), &info) != 0)
            return {};
        if (!S_ISDIR(info.st_mode))
            return path;
    }
    return {};
}

} // namespace HVC
