// A line and a subline of plain text, elided at the right; the subline hides when empty.
import QtQuick
import Style

Column {
    property string lineText: ""
    property string sublineText: ""
    property int titleFontSize: Style.unifiedSearchResultTitleFontSize
    property int sublineFontSize: Style.unifiedSearchResultSublineFontSize

    spacing: Style.standardSpacing

    EnforcedPlainTextLabel {
        objectName: "lineLabel"
        width: parent.width
        text: lineText
        elide: Text.ElideRight
        font.pixelSize: titleFontSize
    }

    EnforcedPlainTextLabel {
        objectName: "sublineLabel"
        width: parent.width
        text: sublineText
        visible: text !== ""
        elide: Text.ElideRight
        font.pixelSize: sublineFontSize
    }
}
