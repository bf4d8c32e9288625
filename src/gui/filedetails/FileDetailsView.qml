// The file-details view: a stack whose first page is the details page; the sharing tab pushes
// its sub-pages on it. Used by the file-details window and the tray window's drawer.
import QtQuick
import QtQuick.Controls
import Style
import com.brevora.desktopclient

StackView {
    id: root

    property alias accountState: fileDetailsPage.accountState
    property alias localPath: fileDetailsPage.localPath
    property alias showCloseButton: fileDetailsPage.showCloseButton
    property alias accentColor: fileDetailsPage.accentColor
    property alias fileDetails: fileDetailsPage.fileDetails
    property bool backgroundsVisible: true

    signal closeButtonClicked

    background: Rectangle {
        color: palette.base
        visible: root.backgroundsVisible
    }

    initialItem: FileDetailsPage {
        id: fileDetailsPage

        objectName: "fileDetailsPage"
        width: root.width
        height: root.height
        rootStackView: root
        backgroundsVisible: root.backgroundsVisible
        onCloseButtonClicked: root.closeButtonClicked()
    }
}
