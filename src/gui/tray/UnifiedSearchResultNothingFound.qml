// What the search area shows for a term without results: the term, cut after two lines.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style

ColumnLayout {
    id: root

    required property string text

    spacing: Style.standardSpacing

    Image {
        Layout.alignment: Qt.AlignHCenter
        Layout.leftMargin: Style.unifiedSearchResultNothingFoundHorizontalMargin
        Layout.rightMargin: Style.unifiedSearchResultNothingFoundHorizontalMargin
        Layout.preferredWidth: Style.trayWindowHeaderHeight / 2
        Layout.preferredHeight: Style.trayWindowHeaderHeight / 2
        source: "image://svgimage-custom-color/magnifying-glass.svg/" + palette.windowText
        sourceSize: Qt.size(width, height)
        fillMode: Image.PreserveAspectFit
    }

    EnforcedPlainTextLabel {
        objectName: "unifiedSearchNothingFoundLabel"
        Layout.fillWidth: true
        Layout.leftMargin: Style.unifiedSearchResultNothingFoundHorizontalMargin
        Layout.rightMargin: Style.unifiedSearchResultNothingFoundHorizontalMargin
        Layout.preferredHeight: Style.trayWindowHeaderHeight / 2
        text: qsTr("No results for")
        font.pixelSize: Style.unifiedSearchPlaceholderViewSublineFontPixelSize
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
    }

    EnforcedPlainTextLabel {
        objectName: "unifiedSearchNothingFoundTerm"
        Layout.fillWidth: true
        Layout.leftMargin: Style.unifiedSearchResultNothingFoundHorizontalMargin
        Layout.rightMargin: Style.unifiedSearchResultNothingFoundHorizontalMargin
        Layout.minimumHeight: Style.trayWindowHeaderHeight / 2
        text: root.text
        font.pixelSize: Style.unifiedSearchPlaceholderViewTitleFontPixelSize
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
    }
}
