// Planted for the path-act symbol check: a rename through the folder of a file's information.
#include <QDir>
#include <QFileInfo>

bool plantedChainedFolderRename(const QFileInfo &info, const QString &to)
{
    return info.dir().rename(info.fileName(), to); // planted
}
