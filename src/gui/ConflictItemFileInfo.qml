// One version of a conflicted file in the resolve-conflicts window: its tick, icon and details.
import QtQuick
import QtQuick.Layouts
import QtQuick.Controls
import Style
import com.brevora.desktopclient
import "tray"

Item {
    id: root

    property alias itemSelected: selectItem.checked
    property alias itemPreviewUrl: itemPreview.source
    property alias itemVersionLabel: versionLabel.text
    property alias itemDateLabel: dateLabel.text
    property alias itemFileSizeLabel: fileSizeLabel.text

    signal selectedChanged()

    CheckBox {
        id: selectItem

        objectName: "selectItem"
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        leftInset: 0
        spacing: 0
        onToggled: root.selectedChanged()
    }

    Image {
        id: itemPreview

        anchors.left: selectItem.right
        anchors.verticalCenter: parent.verticalCenter
        width: 48
        height: 48
        sourceSize.width: 48
        sourceSize.height: 48
    }

    ColumnLayout {
        anchors.left: itemPreview.right
        anchors.leftMargin: 10
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        spacing: 0

        Item {
            Layout.fillHeight: true
        }

        EnforcedPlainTextLabel {
            id: versionLabel

            Layout.fillWidth: true
            font.pixelSize: Style.fontPixelSizeResolveConflictsDialog
            elide: Text.ElideRight
        }

        EnforcedPlainTextLabel {
            id: dateLabel

            Layout.fillWidth: true
            font.pixelSize: Style.fontPixelSizeResolveConflictsDialog
            elide: Text.ElideRight
        }

        EnforcedPlainTextLabel {
            id: fileSizeLabel

            Layout.fillWidth: true
            font.pixelSize: Style.fontPixelSizeResolveConflictsDialog
            elide: Text.ElideRight
        }

        Item {
            Layout.fillHeight: true
        }
    }
}
