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
    void hideWindow();

    // Whether the tray window is shown: the tray models fetch from the server only while it is.
    [[nodiscard]] bool isOpen() const { return _isOpen; }
    // Always announces the change, also when the value is the same.
    void setIsOpen(bool isOpen);

signals:
    void showErrorMessageDialog(const QString &error);
    void openSettings();
    void isOpenChanged();

private:
    Systray() = default;

    bool _isOpen = false;
};

} // namespace HVC
