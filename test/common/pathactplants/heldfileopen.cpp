// Planted for the path-act symbol check: a file held by a smart pointer, opened for writing.
#include <QFile>

#include <memory>

bool plantedHeldFileOpen(const QString &path)
{
    auto out = std::make_unique<QFile>(path); // planted
    return out->open(QIODevice::WriteOnly);
}
