// The user status page of the tray window's drawer: the online status, or the status message.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.brevora.desktopclient as BV

Page {
    id: root

    property int userIndex: -1
    property string mode: setStatusMode
    readonly property string setStatusMode: "setStatus"
    readonly property string statusMessageMode: "statusMessage"

    property BV.UserStatusSelectorModel model: BV.UserStatusSelectorModel {
        userIndex: root.userIndex
        onFinished: root.finished()
    }

    signal finished()

    padding: Style.standardSpacing * 2

    background: Rectangle {
        color: palette.base
        radius: Style.trayWindowRadius
    }

    contentItem: StackLayout {
        objectName: "userStatusViews"
        currentIndex: root.mode === root.statusMessageMode ? 1 : 0

        UserStatusSetStatusView {
            objectName: "userStatusSetStatusView"
            userStatusSelectorModel: root.model
            onFinished: root.finished()
            onShowStatusMessageRequested: root.mode = root.statusMessageMode
        }

        UserStatusMessageView {
            objectName: "userStatusMessageView"
            userStatusSelectorModel: root.model
            onFinished: root.finished()
        }
    }
}
