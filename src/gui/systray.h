// The tray icon and its window; also the parent of the chat-reply objects of notifications.
#pragma once

#include <QObject>
#include <QString>

namespace HVC {

// Created on first use, alive until exit. Main thread only.
class Systray : public QObject
{
    Q_OBJECT
public:
    enum class WindowPosition {
        Default = 0,
        Center = 1,
    };
    Q_ENUM(WindowPosition)

    static Systray *instance();

    // Shows, raises and activates the tray window, unless it is open already.
    void showWindow(WindowPosition position = WindowPosition::Default);

signals:
    void showErrorMessageDialog(const QString &error);

private:
    Systray() = default;
};

} // namespace HVC
