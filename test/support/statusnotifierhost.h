// A desktop panel's part of the tray protocol on the session bus: a StatusNotifierWatcher with a
// host, so QSystemTrayIcon registers a StatusNotifierItem, and a reader of that item as a panel
// sees it (tooltip, icon, status) that can also click it.
#pragma once

#include <QDBusConnection>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QThread>

#include <memory>

namespace TestSupport {

class StatusNotifierWatcherObject;

// Start it before the first tray icon of the process exists: Qt asks once whether a watcher
// with a host is there. The watcher answers on a thread of its own, since the tray asks it with
// blocking calls from the main thread. Everything else: main thread only.
class StatusNotifierHost
{
public:
    StatusNotifierHost();
    ~StatusNotifierHost();
    StatusNotifierHost(const StatusNotifierHost &) = delete;
    StatusNotifierHost &operator=(const StatusNotifierHost &) = delete;

    // Whether the watcher owns its bus name.
    [[nodiscard]] bool isRegistered() const { return _registered; }
    // The bus names of the items registered so far, in order.
    [[nodiscard]] QStringList items() const;
    // Waits until an item has registered; its bus name, empty after the timeout.
    QString waitForItem(int timeoutMs = 10000);

    // Properties of the item, read as a panel reads them; the main thread's loop runs meanwhile.
    [[nodiscard]] QString toolTipTitle(const QString &item) const;
    [[nodiscard]] QString status(const QString &item) const;
    // The largest image of the item's IconPixmap, in ARGB32.
    [[nodiscard]] QImage iconPixmap(const QString &item) const;
    // A left click of the panel; true when the item answered.
    bool activate(const QString &item, int x = 0, int y = 0) const;

private:
    QThread _thread;
    StatusNotifierWatcherObject *_watcher = nullptr;
    QDBusConnection _reader;
    bool _registered = false;
};

} // namespace TestSupport
