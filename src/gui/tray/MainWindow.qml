// The tray window. Its content comes with the tray window's own work; until then it is the
// window the tray opens and hides, with its size, colours and title.
import QtQuick
import QtQuick.Window
import QtQuick.Controls
import Style
import com.brevora.desktopclient

ApplicationWindow {
    id: trayWindow

    objectName: "trayWindow"
    title: Systray.windowTitle
    width: Style.trayWindowWidth
    height: Systray.useNormalWindow ? Style.trayWindowWidth : Style.trayWindowHeight
    flags: Systray.useNormalWindow ? Qt.Window : Qt.Dialog | Qt.FramelessWindowHint
    color: "transparent"

    Component.onCompleted: Systray.forceWindowInit(trayWindow)

    // Clicking elsewhere closes a pop-up window; an ordinary window stays open.
    onActiveChanged: {
        if (!Systray.useNormalWindow && !active) {
            hide();
            Systray.isOpen = false;
        }
    }
    onClosing: Systray.isOpen = false

    Rectangle {
        id: trayWindowBackground

        objectName: "trayWindowBackground"
        anchors.fill: parent
        radius: Systray.useNormalWindow ? 0 : Style.trayWindowRadius
        border.width: Style.trayWindowBorderWidth
        border.color: palette.dark
        color: palette.window

        Rectangle {
            id: trayWindowHeader

            objectName: "trayWindowHeader"
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            height: Style.trayWindowHeaderHeight
            radius: trayWindowBackground.radius
            color: Style.currentUserHeaderColor

            EnforcedPlainTextLabel {
                objectName: "trayWindowTitle"
                anchors.fill: parent
                anchors.leftMargin: Style.trayHorizontalMargin
                verticalAlignment: Text.AlignVCenter
                text: UserModel.currentUser ? UserModel.currentUser.name : Systray.windowTitle
                color: Style.currentUserHeaderTextColor
                font.pixelSize: Style.topLinePixelSize
                font.bold: true
                elide: Text.ElideRight
            }
        }
    }
}
