// The sync status row under the tray window's header: icon, status line, progress and the
// button that fits the situation.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.brevora.desktopclient

RowLayout {
    id: root

    objectName: "syncStatus"

    property alias model: syncStatus
    property color accentColor: Style.bvBlue

    readonly property var currentUser: UserModel.currentUser
    readonly property bool userCanSync: currentUser !== null && currentUser.hasLocalFolder && currentUser.isConnected
    readonly property bool hasConflicts: !!(activityModel && activityModel.hasSyncConflicts)

    spacing: Style.trayHorizontalMargin

    SyncStatusSummary {
        id: syncStatus
    }

    BVBusyIndicator {
        id: syncIcon

        objectName: "syncStatusIcon"
        property int size: Style.trayListItemIconSize * 0.6
        property int whiteSpace: Style.trayListItemIconSize - size

        Layout.preferredWidth: size
        Layout.preferredHeight: size
        Layout.alignment: Qt.AlignVCenter
        Layout.topMargin: Style.trayHorizontalMargin
        Layout.bottomMargin: Style.trayHorizontalMargin
        Layout.rightMargin: whiteSpace * (0.5 + Style.thumbnailImageSizeReduction)
        Layout.leftMargin: Style.trayHorizontalMargin + whiteSpace * (0.5 - Style.thumbnailImageSizeReduction)
        padding: 0
        color: ""
        imageSource: syncStatus.syncIcon
        running: false
    }

    ColumnLayout {
        id: syncProgressLayout

        Layout.alignment: Qt.AlignVCenter
        Layout.topMargin: 8
        Layout.rightMargin: Style.trayHorizontalMargin
        Layout.bottomMargin: 8
        Layout.fillWidth: true
        Layout.fillHeight: true

        EnforcedPlainTextLabel {
            id: syncProgressText

            objectName: "syncStatusText"
            Layout.fillWidth: true
            text: syncStatus.syncStatusString
            verticalAlignment: Text.AlignVCenter
            font.pixelSize: Style.topLinePixelSize
            font.bold: true
            wrapMode: Text.Wrap
        }

        Loader {
            id: syncProgressBarContainer

            objectName: "syncStatusProgressBarLoader"
            Layout.fillWidth: true
            Layout.preferredHeight: Style.progressBarPreferredHeight
            active: syncStatus.syncing && syncStatus.totalFiles > 0
            visible: active

            sourceComponent: BVProgressBar {
                objectName: "syncStatusProgressBar"
                value: syncStatus.syncProgress
                fillColor: root.accentColor
            }
        }

        EnforcedPlainTextLabel {
            id: syncProgressDetailText

            objectName: "syncStatusDetailText"
            Layout.fillWidth: true
            text: syncStatus.syncStatusDetailString
            visible: syncStatus.syncStatusDetailString !== ""
            font.pixelSize: Style.subLinePixelSize
            wrapMode: Text.Wrap
        }
    }

    Button {
        objectName: "syncNowButton"
        Layout.rightMargin: Style.trayHorizontalMargin
        padding: Style.smallSpacing
        text: qsTr("Sync now")
        visible: !root.hasConflicts && !syncStatus.syncing && !syncStatus.needsSandboxReapproval && root.userCanSync
        enabled: visible
        onClicked: {
            if (!syncStatus.syncing)
                root.currentUser.forceSyncNow();
        }
    }

    Button {
        objectName: "resolveConflictsButton"
        Layout.rightMargin: Style.trayHorizontalMargin
        text: qsTr("Resolve conflicts")
        visible: root.hasConflicts && !syncStatus.syncing && root.userCanSync
        enabled: visible
        onClicked: Systray.createResolveConflictsDialog(activityModel.allConflicts)
    }

    Button {
        objectName: "openBrowserButton"
        Layout.rightMargin: Style.trayHorizontalMargin
        text: qsTr("Open browser")
        visible: root.currentUser !== null && root.currentUser.needsToSignTermsOfService
        enabled: visible
        onClicked: UserModel.openCurrentAccountServer()
    }

    Button {
        objectName: "openSettingsButton"
        Layout.rightMargin: Style.trayHorizontalMargin
        text: qsTr("Open settings")
        visible: syncStatus.needsSandboxReapproval && !syncStatus.syncing && root.userCanSync
        enabled: visible
        onClicked: Systray.openSettingsForSandboxReapproval()
    }
}
