// One row of the resolve-conflicts window: the file's name above its local and server versions.
import QtQuick
import QtQuick.Layouts
import QtQuick.Controls
import Style
import com.brevora.desktopclient
import "tray"

Item {
    id: root

    objectName: "conflictRow"

    required property string existingFileName
    required property string existingSize
    required property string conflictSize
    required property string existingDate
    required property string conflictDate
    required property bool existingSelected
    required property bool conflictSelected
    required property url existingPreviewUrl
    required property url conflictPreviewUrl
    required property var model

    EnforcedPlainTextLabel {
        id: existingFileNameLabel

        objectName: "fileNameLabel"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        text: root.existingFileName
        font.weight: Font.Bold
        font.pixelSize: Style.fontPixelSizeResolveConflictsDialog
        elide: Text.ElideMiddle
    }

    RowLayout {
        anchors.top: existingFileNameLabel.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 8

        ConflictItemFileInfo {
            objectName: "localVersion"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredWidth: 1
            itemSelected: root.conflictSelected
            itemPreviewUrl: root.conflictPreviewUrl
            itemVersionLabel: qsTr("Local version")
            itemDateLabel: root.conflictDate
            itemFileSizeLabel: root.conflictSize
            onSelectedChanged: root.model.conflictSelected = itemSelected
        }

        ConflictItemFileInfo {
            objectName: "serverVersion"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredWidth: 1
            itemSelected: root.existingSelected
            itemPreviewUrl: root.existingPreviewUrl
            itemVersionLabel: qsTr("Server version")
            itemDateLabel: root.existingDate
            itemFileSizeLabel: root.existingSize
            onSelectedChanged: root.model.existingSelected = itemSelected
        }
    }
}
