// One predefined status: its emoji, its message and when it clears.
import QtQuick
import QtQuick.Controls
import Style

AbstractButton {
    id: root

    property int emojiWidth: -1
    property int internalSpacing: Style.standardSpacing
    property string emoji: ""
    property string statusText: ""
    property string clearAtText: ""

    hoverEnabled: true
    topPadding: Style.standardSpacing
    bottomPadding: Style.standardSpacing
    leftPadding: Style.standardSpacing / 2
    rightPadding: Style.standardSpacing / 2

    background: Rectangle {
        color: root.hovered || root.checked ? palette.highlight : palette.base
    }

    contentItem: Row {
        id: content

        spacing: root.internalSpacing

        EnforcedPlainTextLabel {
            id: emojiLabel

            objectName: "predefinedStatusEmoji"
            anchors.verticalCenter: parent.verticalCenter
            width: root.emojiWidth > 0 ? root.emojiWidth : implicitWidth
            text: root.emoji
            font.family: Style.emojiFontFamily
            // The server's "emoji" may be any text: cut, never over the message.
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignHCenter
        }

        Row {
            id: textRow

            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(0, content.width - emojiLabel.width - content.spacing)
            spacing: Style.smallSpacing

            // A long message gives way to the time it clears at, which stays whole.
            EnforcedPlainTextLabel {
                objectName: "predefinedStatusText"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth,
                                Math.max(0, textRow.width - dashLabel.width - clearAtLabel.width - 2 * textRow.spacing))
                text: root.statusText
                font.bold: true
                elide: Text.ElideRight
            }

            EnforcedPlainTextLabel {
                id: dashLabel

                anchors.verticalCenter: parent.verticalCenter
                text: "-"
            }

            EnforcedPlainTextLabel {
                id: clearAtLabel

                objectName: "predefinedStatusClearAt"
                anchors.verticalCenter: parent.verticalCenter
                text: root.clearAtText
            }
        }
    }
}
