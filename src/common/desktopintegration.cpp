// Desktop services on freedesktop systems: XDG autostart, GTK bookmarks and the portal's colour scheme.
#include "desktopintegration.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

#include <optional>

namespace HVC {

namespace {

    // Keeps the desktop settings in plain files below the user's generic config folder and asks
    // the desktop portal over the session D-Bus for the colour scheme. The Utility functions build
    // on the path, escaping and parsing helpers, and the parser that answers a query also checks
    // what was just written or removed. Both files are written through QSaveFile, so the old
    // content stays until commit() succeeds. The one piece of state kept here between calls is the
    // dark-panel fallback, guarded by a mutex.
    Q_LOGGING_CATEGORY(lcDesktopIntegration, "brevora.sync.utility", QtInfoMsg)

    // The portal's "color-scheme": 0 no preference, 1 prefer dark, 2 prefer light.
    enum PortalColorScheme : uint { NoPreference = 0, PreferDark = 1, PreferLight = 2 };
    // A missing portal answers at once; a hanging one must not stall the tray.
    constexpr int portalTimeoutMs = 500;

    QMutex fallbackMutex;
    std::function<bool()> &darkSystrayFallback()
    {
        // A function-local static is constructed on first use, so the initialisation order of
        // other static objects does not matter. The reference is handed out without locking:
        // callers take fallbackMutex first.
        static std::function<bool()> fallback;
        return fallback;
    }

    QString autostartFile(const QString &appName)
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
            + QStringLiteral("/autostart/") + appName + QStringLiteral(".desktop");
    }

    QString bookmarksFile()
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
            + QStringLiteral("/gtk-3.0/bookmarks");
    }

    // Escapes a string value of a desktop entry.
    QString escapeDesktopValue(const QString &value)
    {
        QString out;
        for (const auto c : value) {
            // One pass over the input, so the backslashes added here are not escaped a second
            // time.
            switch (c.unicode()) {
            case '\\':
                out += QStringLiteral("\\\\");
                break;
            case '\n':
                out += QStringLiteral("\\n");
                break;
            case '\t':
                out += QStringLiteral("\\t");
                break;
            case '\r':
                out += QStringLiteral("\\r");
                break;
            default:
                out += c;
            }
        }
        return out;
    }

    // One quoted argument of an Exec key: reserved characters escaped, then the value escaping.
    QString quoteExecArgument(const QString &argument)
    {
        QString quoted = QStringLiteral("\"");
        for (const auto c : argument) {
            // A $ becomes \$ here and \\$ after the value escaping; a backslash in the argument
            // ends up as four. A reader undoes the two layers in reverse order.
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$')
                || c == QLatin1Char('\\'))
                quoted += QLatin1Char('\\');
            // A single % would start a field code such as %f, so 50%.bin is written as 50%%.bin.
            if (c == QLatin1Char('%'))
                quoted += QLatin1Char('%');
            quoted += c;
        }
        quoted += QLatin1Char('"');
        return escapeDesktopValue(quoted);
    }

    QString programPath()
    {
        // An AppImage runs from a mount that changes on every start; the image itself stays.
        const auto appImage = qEnvironmentVariable("APPIMAGE");
        if (!appImage.isEmpty())
            return appImage;
        return QCoreApplication::applicationFilePath();
    }

    // Whether the entry exists and the user has not switched it off in place.
    bool autostartEntryEnabled(const QString &fileName)
    {
        QFile file(fileName);
        // A missing or unreadable file counts as not enabled, which is also what
        // setLaunchOnStartup expects to read back after a removal.
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return false;
        bool inEntry = false;
        while (!file.atEnd()) {
            const auto line = file.readLine().trimmed();
            if (line.startsWith('[')) {
                // Keys of other groups, for example a desktop action's, must not decide; the flag
                // drops again at the next group header.
                inEntry = line == "[Desktop Entry]";
                continue;
            }
            if (!inEntry)
                continue;
            const auto eq = line.indexOf('=');
            if (eq < 0)
                continue;
            const auto key = line.left(eq).trimmed();
            const auto value = line.mid(eq + 1).trimmed();
            // Either key alone switches the entry off. The comparison is case-sensitive, but
            // blanks around the equals sign are already trimmed, so "Hidden = true" matches. With
            // neither key present the entry counts as enabled.
            if ((key == "Hidden" && value == "true")
                || (key == "X-GNOME-Autostart-enabled" && value == "false"))
                return false;
        }
        return true;
    }

    QVariant unwrapDBusVariant(QVariant value)
    {
        // The reply's value can sit inside several variants, so one unwrapping could leave a
        // wrapper that toUInt() cannot convert. A value that was never wrapped comes back
        // unchanged.
        while (value.canConvert<QDBusVariant>() && value.metaType() == QMetaType::fromType<QDBusVariant>())
            value = value.value<QDBusVariant>().variant();
        return value;
    }

    // The portal's colour scheme, or an empty value when there is no portal to ask.
    std::optional<uint> portalColorScheme()
    {
        auto bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return {};
        auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
            QStringLiteral("/org/freedesktop/portal/desktop"),
            QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
        call << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
        // Blocks the calling thread until a reply, an error or the timeout; an error fails the
        // type test below and is treated like an absent portal.
        const auto reply = bus.call(call, QDBus::Block, portalTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        bool ok = false;
        // 0 is a valid answer (no preference), so ok rather than the number tells a failed
        // conversion apart.
        const auto scheme = unwrapDBusVariant(reply.arguments().constFirst()).toUInt(&ok);
        if (!ok)
            return {};
        return scheme;
    }

} // namespace

namespace Utility {

    bool hasLaunchOnStartup(const QString &appName)
    {
        const bool enabled = autostartEntryEnabled(autostartFile(appName));
        // The numbers of a login-item service: 1 enabled, 0 not registered.
        qCDebug(lcDesktopIntegration) << "Login item status:" << (enabled ? 1 : 0);
        return enabled;
    }

    bool launchOnStartupRequiresApproval()
    {
        return false;
    }

    void setLaunchOnStartup(const QString &appName, const QString &displayName, bool enable)
    {
        const auto fileName = autostartFile(appName);
        if (enable) {
            // QSaveFile does not create folders, and a fresh account may have no autostart folder
            // yet.
            QDir().mkpath(QFileInfo(fileName).absolutePath());
            QSaveFile file(fileName);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
                qCWarning(lcDesktopIntegration) << "Failed to register login item:" << file.errorString();
                return;
            }
            // Both values go into one arg() call, which substitutes in a single pass: a display
            // name containing %2 stays as typed. Chained calls would put the program path there.
            const auto entry = QStringLiteral("[Desktop Entry]\n"
                                              "Type=Application\n"
                                              "Name=%1\n"
                                              "Exec=%2\n"
                                              "Terminal=false\n"
                                              "X-GNOME-Autostart-enabled=true\n")
                                   .arg(escapeDesktopValue(displayName), quoteExecArgument(programPath()));
            file.write(entry.toUtf8());
            if (!file.commit()) {
                qCWarning(lcDesktopIntegration) << "Failed to register login item:" << file.errorString();
                return;
            }
            qCInfo(lcDesktopIntegration) << "Successfully registered login item";
        } else {
            QFile file(fileName);
            if (file.exists() && !file.remove()) {
                qCWarning(lcDesktopIntegration) << "Failed to unregister login item:" << file.errorString();
                return;
            }
            qCInfo(lcDesktopIntegration) << "Successfully unregistered login item";
        }

        // Read back through the same parser hasLaunchOnStartup uses; the early returns above skip
        // this check.
        const bool registered = autostartEntryEnabled(fileName);
        if (registered != enable) {
            qCWarning(lcDesktopIntegration)
                << "Login item status after update does not match intent."
                << "Expected enabled:" << enable << "Actual status:" << (registered ? 1 : 0);
        }
    }

    // An entry the system installs for every user: the user cannot switch it off from here.
    bool hasSystemLaunchOnStartup(const QString &appName)
    {
        auto dirs = qEnvironmentVariable("XDG_CONFIG_DIRS").split(QLatin1Char(':'), Qt::SkipEmptyParts);
        if (dirs.isEmpty())
            dirs << QStringLiteral("/etc/xdg");
        for (const auto &dir : std::as_const(dirs)) {
            if (autostartEntryEnabled(
                    dir + QStringLiteral("/autostart/") + appName + QStringLiteral(".desktop")))
                return true;
        }
        return false;
    }

    void setupFavLink(const QString &folder)
    {
        // Percent-encoding turns blanks into %20, so the URL holds no blank and the first blank in
        // a bookmark line ends it.
        const auto url = QUrl::fromLocalFile(QDir(folder).absolutePath()).toEncoded();
        const auto fileName = bookmarksFile();

        QByteArray content;
        {
            QFile existing(fileName);
            if (existing.exists()) {
                // Giving up matters: going on with empty content would replace the user's existing
                // bookmarks with this one line.
                if (!existing.open(QIODevice::ReadOnly))
                    return;
                content = existing.readAll();
            }
        }
        // A bookmark line is the URL, optionally followed by a blank and a label.
        for (const auto &line : content.split('\n')) {
            // A bookmark the user has relabelled still matches, because only the part before the
            // first blank is compared.
            if (line.split(' ').constFirst() == url)
                return;
        }
        // Without this the new URL would run on from an unterminated last line and spoil both
        // bookmarks.
        if (!content.isEmpty() && !content.endsWith('\n'))
            content += '\n';
        content += url + '\n';

        QDir().mkpath(QFileInfo(fileName).absolutePath());
        QSaveFile file(fileName);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write(content);
        file.commit();
    }

    void removeFavLink(const QString &folder)
    {
        Q_UNUSED(folder)
    }

    void migrateFavLink(const QString &folder)
    {
        Q_UNUSED(folder)
    }

    void setupDesktopIni(const QString &folder, const QString &localizedResourceName)
    {
        Q_UNUSED(folder)
        Q_UNUSED(localizedResourceName)
    }

    QString syncFolderDisplayName(const QString &path, const QString &displayName)
    {
        Q_UNUSED(path)
        Q_UNUSED(displayName)
        return {};
    }

    QString getCurrentUserName()
    {
        return {};
    }

    void registerUriHandlerForLocalEditing() { }

    bool hasDarkSystray()
    {
        // No answer, 0 and any value other than 1 or 2 drop through to the fallback. The portal is
        // asked before the lock is taken, so a slow reply does not hold up setDarkSystrayFallback.
        if (const auto scheme = portalColorScheme()) {
            if (*scheme == PreferDark)
                return true;
            if (*scheme == PreferLight)
                return false;
        }
        QMutexLocker lock(&fallbackMutex);
        // The fallback runs with the non-recursive mutex held, so it must not call
        // setDarkSystrayFallback or this function. With none installed the answer is false.
        const auto &fallback = darkSystrayFallback();
        return fallback ? fallback() : false;
    }

    void setDarkSystrayFallback(std::function<bool()> fallback)
    {
        // Waits for a fallback that is running in another thread, so the old function is not
        // destroyed mid-call. An empty function removes the fallback.
        QMutexLocker lock(&fallbackMutex);
        darkSystrayFallback() = std::move(fallback);
    }

    QList<ProcessInfosForOpenFile> queryProcessInfosKeepingFileOpen(const QString &filePath)
    {
        Q_UNUSED(filePath)
        return {};
    }

} // namespace Utility
} // namespace HVC
