// One entry of the tray's folder menu.
#include "trayfolderinfo.h"

#include <utility>

namespace HVC {

TrayFolderInfo::TrayFolderInfo(QString name, QString parentPath, QString fullPath, FolderType type)
    : _name(std::move(name))
    , _parentPath(std::move(parentPath))
    , _fullPath(std::move(fullPath))
    , _type(type)
{
}

} // namespace HVC
