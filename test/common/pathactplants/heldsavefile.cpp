// Planted for the path-act symbol check: a file that writes itself by name, made through a
// template and committed through a pointer.
#include <QSaveFile>

#include <memory>

bool plantedHeldSaveFile(const QString &path)
{
    auto out = std::make_unique<QSaveFile>(path); // planted
    return out->open(QIODevice::WriteOnly) && out->commit();
}
