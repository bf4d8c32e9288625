// A large button of the status page: an icon, a text and an optional second line.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style

AbstractButton {
    id: root

    property string secondaryText: ""
    property bool colored: false
    property bool primary: false
    property bool highlighted: false
    readonly property bool showBorder: hovered || highlighted || checked

    hoverEnabled: true
    padding: Style.standardSpacing

    background: Rectangle {
        radius: root.primary ? Style.veryRoundedButtonRadius : Style.mediumRoundedButtonRadius
        color: root.colored ? Style.bvBlue : palette.button
        opacity: root.colored && root.hovered ? Style.hoverOpacity : 1.0
        border.color: Style.bvBlue
        border.width: root.showBorder ? (root.primary ? Style.normalBorderWidth : Style.thickBorderWidth) : 0
    }

    contentItem: GridLayout {
        columns: 2
        rows: 2
        columnSpacing: Style.standardSpacing
        rowSpacing: Style.standardSpacing / 2

        Image {
            objectName: "userStatusButtonIcon"
            Layout.column: 0
            Layout.row: 0
            Layout.rowSpan: 2
            Layout.columnSpan: root.text === "" && root.secondaryText === "" ? 2 : 1
            Layout.alignment: Qt.AlignCenter
            source: root.icon.source
            visible: root.icon.source.toString() !== ""
            sourceSize.width: root.icon.width > 0 ? root.icon.width : 24
            sourceSize.height: root.icon.height > 0 ? root.icon.height : 24
            fillMode: Image.PreserveAspectFit
        }

        EnforcedPlainTextLabel {
            objectName: "userStatusButtonText"
            readonly property bool hasIcon: root.icon.source.toString() !== ""
            Layout.column: hasIcon ? 1 : 0
            Layout.columnSpan: hasIcon ? 1 : 2
            Layout.row: 0
            Layout.rowSpan: root.secondaryText === "" ? 2 : 1
            Layout.fillWidth: true
            text: root.text
            wrapMode: Text.Wrap
            font.bold: root.primary
            horizontalAlignment: root.primary ? Text.AlignHCenter : Text.AlignLeft
            verticalAlignment: Text.AlignVCenter
            color: root.colored ? palette.brightText : palette.buttonText
        }

        EnforcedPlainTextLabel {
            objectName: "userStatusButtonSecondaryText"
            readonly property bool hasIcon: root.icon.source.toString() !== ""
            Layout.column: hasIcon ? 1 : 0
            Layout.columnSpan: hasIcon ? 1 : 2
            Layout.row: 1
            Layout.fillWidth: true
            text: root.secondaryText
            wrapMode: Text.Wrap
            visible: text !== ""
            color: palette.buttonText
        }
    }
}
