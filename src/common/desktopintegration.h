// The desktop services of Utility: launch at login (an XDG autostart entry), the file manager's
// favourites (a GTK bookmark), whether the tray sits on a dark panel, and fixed answers for the
// services other desktops have and this one lacks.
#pragma once

#include "rezodlib.h"

#include <QList>
#include <QString>

#include <functional>

namespace HVC {
namespace Utility {

    // Stateless apart from the dark-panel fallback; any thread may call them.

    // Launch at login: the entry "<appName>.desktop" in the user's autostart folder.
    TOLVARY_REZOD_EXPORT bool hasLaunchOnStartup(const QString &appName);
    // Autostart entries need no approval here: always false.
    TOLVARY_REZOD_EXPORT bool launchOnStartupRequiresApproval();
    // Writes (enable) or removes the entry; the outcome is only logged, read it back with hasLaunchOnStartup.
    TOLVARY_REZOD_EXPORT void setLaunchOnStartup(
        const QString &appName, const QString &displayName, bool enable);
    // An enabled entry of that name in an XDG_CONFIG_DIRS autostart folder (default /etc/xdg).
    TOLVARY_REZOD_EXPORT bool hasSystemLaunchOnStartup(const QString &appName);

    // Adds the folder to the file manager's bookmarks once; failures leave them unchanged.
    TOLVARY_REZOD_EXPORT void setupFavLink(const QString &folder);
    TOLVARY_REZOD_EXPORT void removeFavLink(const QString &folder);
    TOLVARY_REZOD_EXPORT void migrateFavLink(const QString &folder);
    TOLVARY_REZOD_EXPORT void setupDesktopIni(
        const QString &folder, const QString &localizedResourceName = QString());
    TOLVARY_REZOD_EXPORT QString syncFolderDisplayName(const QString &path, const QString &displayName);
    TOLVARY_REZOD_EXPORT QString getCurrentUserName();
    TOLVARY_REZOD_EXPORT void registerUriHandlerForLocalEditing();

    // True when the desktop prefers a dark colour scheme (the desktop portal's setting); when the
    // portal has no answer, the fallback decides (the theme installs the palette's darkness).
    TOLVARY_REZOD_EXPORT bool hasDarkSystray();
    TOLVARY_REZOD_EXPORT void setDarkSystrayFallback(std::function<bool()> fallback);

    // A process that keeps a file open.
    struct ProcessInfosForOpenFile
    {
        qint64 processId = 0;
        QString processName;
    };
    // Always empty here: no service reports which process holds a file.
    TOLVARY_REZOD_EXPORT QList<ProcessInfosForOpenFile> queryProcessInfosKeepingFileOpen(
        const QString &filePath);

} // namespace Utility
} // namespace HVC
