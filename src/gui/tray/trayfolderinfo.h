// One entry of the tray's folder menu: the account's local sync folder or one of its team
// folders, handed to QML inside a QVariantList.
#pragma once

#include <QMetaType>
#include <QString>

namespace HVC {

// A value; two entries are equal when their type and full path are.
class TrayFolderInfo
{
    Q_GADGET
    Q_PROPERTY(QString name MEMBER _name)
    Q_PROPERTY(QString parentPath MEMBER _parentPath)
    Q_PROPERTY(QString fullPath MEMBER _fullPath)
    Q_PROPERTY(bool isGroupFolder READ isGroupFolder CONSTANT)

public:
    enum FolderType { LocalFolder = 0, GroupFolder = 1 };
    Q_ENUM(FolderType)

    TrayFolderInfo() = default;
    TrayFolderInfo(QString name, QString parentPath, QString fullPath, FolderType type);

    [[nodiscard]] QString name() const { return _name; }
    [[nodiscard]] QString parentPath() const { return _parentPath; }
    [[nodiscard]] QString fullPath() const { return _fullPath; }
    [[nodiscard]] FolderType type() const { return _type; }
    [[nodiscard]] bool isGroupFolder() const { return _type == GroupFolder; }

    friend bool operator==(const TrayFolderInfo &a, const TrayFolderInfo &b)
    {
        return a._type == b._type && a._fullPath == b._fullPath;
    }

private:
    QString _name;
    QString _parentPath;
    QString _fullPath;
    FolderType _type = LocalFolder;
};

} // namespace HVC

Q_DECLARE_METATYPE(HVC::TrayFolderInfo)
