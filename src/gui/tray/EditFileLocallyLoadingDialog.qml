// The small window in the middle of the screen while an edit-locally request is prepared.
import QtQuick
import QtQuick.Window
import QtQuick.Layouts
import QtQuick.Controls
import Style
import com.brevora.desktopclient

ApplicationWindow {
    id: root

    objectName: "editFileLocallyLoadingDialog"
    flags: Qt.Dialog | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    color: palette.base

    property string fileName: ""
    readonly property real fontPixelSize: Style.topLinePixelSize * 1.5
    readonly property real iconWidth: fontPixelSize * 2

    width: 320
    height: contentLayout.implicitHeight

    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    Component.onCompleted: {
        Systray.forceWindowInit(root);
        x = Screen.width / 2 - width / 2;
        y = Screen.height / 2 - height / 2;
        root.show();
        root.raise();
        root.requestActivate();
    }

    background: Rectangle {
        color: palette.base
        radius: Style.trayWindowRadius
        border.color: palette.dark
    }

    ColumnLayout {
        id: contentLayout

        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: Style.standardSpacing
        anchors.rightMargin: Style.standardSpacing
        spacing: Style.standardSpacing

        BVBusyIndicator {
            objectName: "busyIndicator"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: Style.standardSpacing
            Layout.preferredWidth: root.iconWidth
            Layout.preferredHeight: root.iconWidth
            imageSourceSizeWidth: root.iconWidth
            imageSourceSizeHeight: root.iconWidth
            padding: 0
            color: palette.windowText
            running: true
        }

        EnforcedPlainTextLabel {
            objectName: "fileNameLabel"
            Layout.alignment: Qt.AlignHCenter
            Layout.fillWidth: true
            text: root.fileName
            visible: root.fileName !== ""
            font.bold: true
            font.pixelSize: root.fontPixelSize
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideMiddle
        }

        EnforcedPlainTextLabel {
            objectName: "messageLabel"
            Layout.alignment: Qt.AlignHCenter
            Layout.fillWidth: true
            Layout.bottomMargin: Style.standardSpacing
            text: qsTr("Opening file for local editing")
            font.pixelSize: root.fontPixelSize
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
        }
    }
}
