// The stand-alone file-details window the tray controller opens for one local file.
import QtQuick
import QtQuick.Window
import QtQuick.Controls
import Style
import com.brevora.desktopclient

ApplicationWindow {
    id: root

    objectName: "fileDetailsWindow"

    property var accountState
    property string localPath: ""

    width: 400
    height: 500
    minimumWidth: 300
    minimumHeight: 300
    title: qsTr("File details of %1 · %2").arg(fileDetailsView.fileDetails.name).arg(Systray.windowTitle)

    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    FileDetailsView {
        id: fileDetailsView

        objectName: "fileDetailsView"
        anchors.fill: parent
        accountState: root.accountState
        localPath: root.localPath
    }
}
