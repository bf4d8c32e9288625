// A tab with a tinted SVG icon above its label and an underline that marks the checked tab.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style

TabButton {
    id: tabButton

    property string svgCustomColorSource: ""

    padding: Style.smallSpacing

    background: Rectangle {
        radius: Style.slightlyRoundedButtonRadius
        color: tabButton.pressed ? palette.highlight : "transparent"
    }

    contentItem: ColumnLayout {
        id: tabButtonLayout

        readonly property color activeColor: tabButton.checked || tabButton.hovered ? palette.buttonText : palette.windowText

        Image {
            Layout.fillWidth: true
            Layout.preferredHeight: 20
            Layout.margins: tabButton.checked ? 0 : 2
            source: tabButton.svgCustomColorSource !== "" ? tabButton.svgCustomColorSource + "/" + tabButtonLayout.activeColor : ""
            sourceSize.width: 32
            sourceSize.height: 32
            fillMode: Image.PreserveAspectFit
            horizontalAlignment: Image.AlignHCenter
            verticalAlignment: Image.AlignVCenter
        }

        Label {
            id: tabButtonLabel

            Layout.fillWidth: true
            text: tabButton.text
            color: tabButtonLayout.activeColor
            font.bold: tabButton.checked
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignHCenter
        }

        TextMetrics {
            id: boldLabelMetrics

            font.family: tabButtonLabel.font.family
            font.pixelSize: tabButtonLabel.font.pixelSize
            font.bold: true
            text: tabButton.text
        }

        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: boldLabelMetrics.width + Style.standardSpacing * 2
            Layout.preferredHeight: 2
            color: tabButton.checked || tabButton.hovered ? palette.highlight : palette.base
        }
    }
}
