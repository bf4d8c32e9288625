// One tag chip of the file-details header.
import QtQuick
import Style
import "../tray"

EnforcedPlainTextLabel {
    elide: Text.ElideRight
    padding: Style.smallSpacing
    color: palette.text

    background: Rectangle {
        color: palette.base
        border.color: palette.dark
        border.width: Style.normalBorderWidth
        radius: Style.veryRoundedButtonRadius
    }
}
