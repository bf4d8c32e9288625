// The status page's view for choosing the online status.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.brevora.desktopclient as BV

ColumnLayout {
    id: root

    property var userStatusSelectorModel: null

    signal finished()
    signal showStatusMessageRequested()

    // The chosen state already set closes the page; another goes out at once, and the page
    // closes when the server has confirmed it.
    function choose(state) {
        if (!userStatusSelectorModel)
            return;
        if (userStatusSelectorModel.onlineStatus === state) {
            finished();
            return;
        }
        userStatusSelectorModel.onlineStatus = state;
    }

    spacing: Style.smallSpacing

    EnforcedPlainTextLabel {
        Layout.fillWidth: true
        Layout.bottomMargin: Style.smallSpacing
        horizontalAlignment: Text.AlignHCenter
        font.bold: true
        text: qsTr("Online status")
    }

    Repeater {
        model: [
            {"name": "online", "text": qsTr("Online"), "secondary": "", "state": BV.userStatus.Online},
            {"name": "away", "text": qsTr("Away"), "secondary": "", "state": BV.userStatus.Away},
            {"name": "busy", "text": qsTr("Busy"), "secondary": "", "state": BV.userStatus.Busy},
            {"name": "dnd", "text": qsTr("Do not disturb"), "secondary": qsTr("Mute all notifications"),
             "state": BV.userStatus.DoNotDisturb},
            {"name": "invisible", "text": qsTr("Invisible"), "secondary": qsTr("Appear offline"),
             "state": BV.userStatus.Invisible}
        ]

        UserStatusSelectorButton {
            required property var modelData

            readonly property var currentStatus: root.userStatusSelectorModel ? root.userStatusSelectorModel.onlineStatus : -1

            objectName: "userStatusButton_" + modelData.name
            Layout.fillWidth: true
            checkable: true
            text: modelData.text
            secondaryText: modelData.secondary
            icon.color: "transparent"
            icon.source: {
                if (!root.userStatusSelectorModel)
                    return "";
                switch (modelData.name) {
                case "online": return root.userStatusSelectorModel.onlineIcon;
                case "away": return root.userStatusSelectorModel.awayIcon;
                case "busy": return root.userStatusSelectorModel.busyIcon;
                case "dnd": return root.userStatusSelectorModel.dndIcon;
                default: return root.userStatusSelectorModel.invisibleIcon;
                }
            }
            visible: modelData.name !== "busy" || (root.userStatusSelectorModel && root.userStatusSelectorModel.busyStatusSupported)
            checked: modelData.state === BV.userStatus.Invisible
                ? currentStatus === BV.userStatus.Invisible || currentStatus === BV.userStatus.Offline
                : currentStatus === modelData.state
            onClicked: {
                // The check mark follows the model, not the click.
                checked = Qt.binding(function() {
                    return modelData.state === BV.userStatus.Invisible
                        ? currentStatus === BV.userStatus.Invisible || currentStatus === BV.userStatus.Offline
                        : currentStatus === modelData.state;
                });
                root.choose(modelData.state);
            }
        }
    }

    Item {
        Layout.fillHeight: true
    }

    Button {
        objectName: "showStatusMessageButton"
        Layout.fillWidth: true
        text: qsTr("Status message")
        onClicked: root.showStatusMessageRequested()
    }
}
