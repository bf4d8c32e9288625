// The window in which all conflicts of an account are resolved, row by row or a column at once.
import QtQuick
import QtQuick.Window
import QtQuick.Layouts
import QtQuick.Controls
import Style
import com.brevora.desktopclient
import "tray"

ApplicationWindow {
    id: conflictsDialog

    required property var allConflicts

    objectName: "resolveConflictsDialog"
    flags: Qt.Window | Qt.Dialog
    visible: true
    width: Style.minimumWidthResolveConflictsDialog
    // Opens tall enough for a few rows; it may be made as small as the minimum.
    height: Style.defaultHeightResolveConflictsDialog
    minimumWidth: Style.minimumWidthResolveConflictsDialog
    minimumHeight: Style.minimumHeightResolveConflictsDialog
    title: qsTr("Solve sync conflicts")

    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    onClosing: function(close) {
        close.accepted = true;
        Systray.destroyDialog(conflictsDialog);
    }

    SyncConflictsModel {
        id: realModel

        conflictActivities: conflictsDialog.allConflicts
    }

    background: Rectangle {
        color: palette.base
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.topMargin: 10
        anchors.bottomMargin: 5
        spacing: 15

        EnforcedPlainTextLabel {
            objectName: "headerLabel"
            Layout.fillWidth: true
            text: qsTr("%1 files in conflict", "indicate the number of conflicts to resolve", conflictListView.count).arg(conflictListView.count)
            font.bold: true
            font.pixelSize: Style.bigFontPixelSizeResolveConflictsDialog
        }

        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            Layout.topMargin: -15
            text: qsTr("Choose if you want to keep the local version, server version, or both. If you choose both, the local file will have a number added to its name.")
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            font.pixelSize: Style.fontPixelSizeResolveConflictsDialog
        }

        RowLayout {
            Layout.fillWidth: true

            CheckBox {
                id: selectConflicts

                objectName: "allLocalVersions"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: qsTr("All local versions")
                font.pixelSize: Style.fontPixelSizeResolveConflictsDialog
                checked: realModel.allConflictingSelected
                onToggled: realModel.selectAllConflicting(checked)
            }

            CheckBox {
                id: selectExisting

                objectName: "allServerVersions"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: qsTr("All server versions")
                font.pixelSize: Style.fontPixelSizeResolveConflictsDialog
                checked: realModel.allExistingsSelected
                onToggled: realModel.selectAllExisting(checked)
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: 5
            Layout.rightMargin: 5
            color: palette.dark
            height: 1
        }

        // The bars are the ScrollView's: a bare ListView has none, and setting a policy on a missing
        // one fails the window's creation before its conflicts are set.
        ScrollView {
            id: conflictScrollView

            Layout.fillWidth: true
            Layout.fillHeight: true
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
            // Shown for as long as rows are out of sight, not only while scrolling, and beside
            // the rows rather than over them.
            rightPadding: conflictListScrollBar.size < 1.0 ? conflictListScrollBar.width : 0
            ScrollBar.vertical: ScrollBar {
                id: conflictListScrollBar

                objectName: "conflictListScrollBar"
                parent: conflictScrollView
                x: conflictScrollView.mirrored ? 0 : conflictScrollView.width - width
                y: conflictScrollView.topPadding
                height: conflictScrollView.availableHeight
                // AsNeeded would leave a bar with a full-length handle once every row is in sight.
                policy: size < 1.0 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }

            ListView {
                id: conflictListView

                objectName: "conflictList"
                clip: true

                model: realModel
                delegate: ConflictDelegate {
                    width: conflictListView.width
                    height: 100
                }
            }
        }

        DialogButtonBox {
            objectName: "buttonBox"
            Layout.fillWidth: true

            Button {
                objectName: "resolveButton"
                text: qsTr("Resolve conflicts")
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }

            Button {
                objectName: "cancelButton"
                text: qsTr("Cancel")
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }

            onAccepted: {
                realModel.applySolution(conflictsDialog);
                Systray.destroyDialog(conflictsDialog);
            }
            onRejected: Systray.destroyDialog(conflictsDialog)
        }
    }
}
