// A folder swapped for a link, for tests.
#include "linkswap.h"

#include "localfiles.h"

#include <QFile>

namespace TestSupport {

bool swapFolderForLink(const QString &folder, const QString &target)
{
    QString path = folder;
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return QFile::rename(path, path + QStringLiteral("-kept")) && makeSymlink(target, path);
}

} // namespace TestSupport
