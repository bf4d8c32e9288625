// Planted for the path-act symbol check: no act by path, only on descriptors, streams already
// open and information read.
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <filesystem>

#include <sys/stat.h>

bool plantedActsOnHandles(int fd, FILE *stream, const QString &path)
{
    QFile byDescriptor;
    QFile byStream;
    const bool opened = byDescriptor.open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle)
        && byStream.open(stream, QIODevice::ReadOnly, QFileDevice::DontCloseHandle);
    std::error_code error;
    const bool seen = QFileInfo::exists(path) && std::filesystem::exists(path.toStdString(), error);
    return opened && seen && ::fchmod(fd, 0600) == 0;
}
