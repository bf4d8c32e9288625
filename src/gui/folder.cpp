// One sync folder.
#include "folder.h"

#include <QDir>
#include <QLoggingCategory>

namespace HVC {

Q_LOGGING_CATEGORY(lcFolder, "brevora.gui.folder", QtInfoMsg)

Folder::Folder(QObject *parent)
    : QObject(parent)
{
}

Folder::~Folder() = default;

QString Folder::cleanPath() const
{
    return QDir::cleanPath(_path);
}

void Folder::implicitlyHydrateFile(const QString &relativePath)
{
    qCInfo(lcFolder) << "Hydrating is not available yet:" << relativePath;
}

} // namespace HVC
