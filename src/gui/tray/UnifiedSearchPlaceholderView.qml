// What the search area shows before anything is typed.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style

ColumnLayout {
    id: root

    spacing: Style.standardSpacing

    Item {
        Layout.fillHeight: true
    }

    Image {
        Layout.alignment: Qt.AlignHCenter
        Layout.preferredWidth: Style.trayWindowHeaderHeight / 2
        Layout.preferredHeight: Style.trayWindowHeaderHeight / 2
        source: "image://svgimage-custom-color/magnifying-glass.svg/" + palette.windowText
        sourceSize: Qt.size(width, height)
        fillMode: Image.PreserveAspectFit
    }

    EnforcedPlainTextLabel {
        objectName: "unifiedSearchPlaceholderText"
        Layout.fillWidth: true
        text: qsTr("Start typing to search")
        font.pixelSize: Style.unifiedSearchPlaceholderViewSublineFontPixelSize
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
    }

    Item {
        Layout.fillHeight: true
    }
}
