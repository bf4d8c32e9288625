// A message of the tray, such as a failed lock, in a small window of its own that shows while the
// tray is closed. The message names files and people as the server sent them, so it shows as plain
// text: the platform's message box would render markup in it, load its images and open its links.
import QtQuick
import QtQuick.Window
import QtQuick.Layouts
import QtQuick.Controls
import Style
import com.brevora.desktopclient

ApplicationWindow {
    id: root

    property string text: ""

    objectName: "errorMessageDialog"
    title: Systray.windowTitle
    flags: Qt.Dialog
    color: palette.window
    width: Style.trayModalWidth
    height: contentLayout.implicitHeight + 2 * Style.standardSpacing
    // Made by the tray window, but not held above it: it shows when the tray is closed too.
    transientParent: null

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
    onClosing: root.destroy()

    ColumnLayout {
        id: contentLayout

        anchors.fill: parent
        anchors.margins: Style.standardSpacing
        spacing: Style.standardSpacing

        EnforcedPlainTextLabel {
            objectName: "errorMessageText"
            Layout.fillWidth: true
            text: root.text
            wrapMode: Text.Wrap
            color: palette.windowText
        }

        Button {
            objectName: "errorMessageOkButton"
            Layout.alignment: Qt.AlignRight
            text: qsTr("OK")
            onClicked: root.close()
        }
    }
}
