// Shown while the certificates on a USB token are looked up: a turning indicator and a line.
import QtQuick
import QtQuick.Window
import QtQuick.Layouts
import QtQuick.Controls
import Style
import com.brevora.desktopclient

Window {
    id: dialog

    readonly property int fontPixelSize: Style.topLinePixelSize * 1.5
    readonly property int iconSize: fontPixelSize * 2

    objectName: "encryptionTokenDiscoveryDialog"
    flags: Qt.Dialog | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    color: "transparent"
    modality: Qt.ApplicationModal
    width: contentLayout.implicitWidth + 50
    height: contentLayout.implicitHeight

    Component.onCompleted: {
        Systray.forceWindowInit(dialog);
        x = Screen.width / 2 - width / 2;
        y = Screen.height / 2 - height / 2;
        show();
        raise();
        requestActivate();
    }

    Rectangle {
        anchors.fill: parent
        radius: Style.trayWindowRadius
        border.color: palette.dark
        color: palette.window

        ColumnLayout {
            id: contentLayout

            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: Style.standardSpacing
            anchors.rightMargin: Style.standardSpacing
            spacing: Style.standardSpacing

            BVBusyIndicator {
                objectName: "tokenDiscoveryBusyIndicator"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: Style.standardSpacing
                Layout.preferredWidth: dialog.iconSize
                Layout.preferredHeight: dialog.iconSize
                padding: 0
                color: palette.windowText
                running: true
            }

            EnforcedPlainTextLabel {
                objectName: "tokenDiscoveryLabel"
                Layout.alignment: Qt.AlignHCenter
                Layout.bottomMargin: Style.standardSpacing
                text: qsTr("Discovering the certificates stored on your USB token")
                font.pixelSize: dialog.fontPixelSize
                elide: Text.ElideRight
            }
        }
    }
}
