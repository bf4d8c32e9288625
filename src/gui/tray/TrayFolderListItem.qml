// One entry of the header's folder menu: an icon over a folder picture, the name and the path
// above it.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style

MenuItem {
    id: root

    property string subline: ""
    property string iconSource: "image://svgimage-custom-color/account-group.svg/" + palette.buttonText
    property string backgroundIconSource: ""
    property string toolTipText: root.text

    // Team folders are named on the server.
    PlainTextToolTip {
        objectName: "trayFolderListItemToolTip"
        visible: root.hovered && root.toolTipText !== ""
        text: root.toolTipText
    }

    contentItem: RowLayout {
        anchors.fill: parent
        anchors.leftMargin: Style.trayWindowMenuEntriesMargin
        anchors.rightMargin: Style.trayWindowMenuEntriesMargin
        spacing: Style.trayHorizontalMargin

        BVIconWithBackgroundImage {
            Layout.preferredWidth: root.height * Style.smallIconScaleFactor
            Layout.preferredHeight: root.height * Style.smallIconScaleFactor
            Layout.alignment: Qt.AlignVCenter
            source: root.backgroundIconSource
            icon.source: root.iconSource
            icon.width: width * Style.smallIconScaleFactor
            icon.height: height * Style.smallIconScaleFactor
        }

        ListItemLineAndSubline {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: Style.extraSmallSpacing
            lineText: root.text
            sublineText: root.subline
        }
    }
}
