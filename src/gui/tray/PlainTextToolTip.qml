// A tool tip that shows its text as plain text: names and tags from the server never render as
// markup, so they can neither look like a link nor fetch an image.
import QtQuick
import QtQuick.Controls

ToolTip {
    id: root

    contentItem: EnforcedPlainTextLabel {
        text: root.text
        font: root.font
        wrapMode: Text.Wrap
        color: root.palette.toolTipText
    }
}
