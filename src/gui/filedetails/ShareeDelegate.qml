// One row of the recipient suggestions: its icon, when it has one, and its text.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import "../tray"

ItemDelegate {
    id: root

    required property var model
    required property int index

    text: root.model.display

    contentItem: RowLayout {
        spacing: Style.standardSpacing

        Image {
            Layout.preferredWidth: shareeLabel.height
            Layout.preferredHeight: shareeLabel.height
            visible: root.model.icon !== ""
            source: root.model.icon
            sourceSize.width: shareeLabel.height
            sourceSize.height: shareeLabel.height
        }

        EnforcedPlainTextLabel {
            id: shareeLabel

            Layout.fillWidth: true
            text: root.text
            elide: Text.ElideRight
        }
    }
}
