// The sharing tab: error box, owner line, the list of shares and the password dialog of a new
// share. Every change goes to the ShareModel; the view only shows what is pending.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.brevora.desktopclient
import "../tray"

ColumnLayout {
    id: root

    property string localPath: ""
    property var accountState: ({})
    property FileDetails fileDetails: FileDetails {
    }
    property int horizontalPadding: 0
    property int iconSize: 32
    property bool backgroundsVisible: true
    property color accentColor: Style.bvBlue
    property StackView rootStackView: StackView {
    }

    readonly property bool sharingPossible: !!root.shareModel && root.shareModel.canShare && root.shareModel.sharingEnabled
    readonly property bool userGroupSharingPossible: sharingPossible && root.shareModel.userGroupSharingEnabled
    readonly property bool publicLinkSharingPossible: sharingPossible && root.shareModel.publicLinkSharesEnabled
    readonly property bool serverAllowsResharing: !!root.shareModel && root.shareModel.serverAllowsResharing
    readonly property bool loading: sharingPossible && (!root.shareModel || root.shareModel.fetchOngoing || !root.shareModel.hasInitialShareFetchCompleted || waitingForSharesToChange)

    property bool waitingForSharesToChange: true
    property bool stopWaitingForSharesToChangeOnPasswordError: false

    property ShareModel shareModel: ShareModel {
        id: shareModelObject

        accountState: root.accountState
        localPath: root.localPath

        onSharesChanged: root.waitingForSharesToChange = false
        onServerError: (code, message) => {
            if (errorBox.text === "")
                errorBox.text = message;
            else
                errorBox.text += "\n\n" + message;
            errorBox.visible = true;
            root.waitingForSharesToChange = false;
        }
        onPasswordSetError: (shareId, code, message) => {
            if (root.stopWaitingForSharesToChangeOnPasswordError) {
                root.waitingForSharesToChange = false;
                root.stopWaitingForSharesToChangeOnPasswordError = false;
            }
        }
        onRequestPasswordForLinkShare: passwordDialog.open()
        onRequestPasswordForEmailSharee: sharee => {
            passwordDialog.sharee = sharee;
            passwordDialog.open();
        }
    }

    spacing: 0

    Dialog {
        id: passwordDialog

        property var sharee

        function discardDialog() {
            sharee = undefined;
            root.waitingForSharesToChange = false;
            close();
        }

        objectName: "sharePasswordDialog"
        title: qsTr("Password required for new share")
        standardButtons: Dialog.Ok | Dialog.Cancel
        modal: true
        closePolicy: Popup.NoAutoClose
        width: parent ? parent.width * 0.8 : 0
        anchors.centerIn: Overlay.overlay
        visible: false

        onAboutToShow: dialogPasswordField.text = root.shareModel.generatePassword()
        onAccepted: {
            if (sharee) {
                root.shareModel.createNewUserGroupShareWithPasswordFromQml(sharee, dialogPasswordField.text);
                sharee = undefined;
            } else {
                root.shareModel.createNewLinkShareWithPassword(dialogPasswordField.text);
            }
            root.stopWaitingForSharesToChangeOnPasswordError = true;
            dialogPasswordField.text = "";
        }
        onDiscarded: discardDialog()
        onRejected: discardDialog()

        BVInputTextField {
            id: dialogPasswordField

            objectName: "sharePasswordDialogField"
            anchors.left: parent.left
            anchors.right: parent.right
            placeholderText: qsTr("Share password")
            onAccepted: passwordDialog.accept()
        }
    }

    ErrorBox {
        id: errorBox

        objectName: "shareErrorBox"
        Layout.fillWidth: true
        Layout.leftMargin: root.horizontalPadding
        Layout.rightMargin: root.horizontalPadding
        showCloseButton: true
        visible: false
        onCloseButtonClicked: {
            text = "";
            visible = false;
        }
    }

    RowLayout {
        objectName: "shareOwnerLine"
        Layout.fillWidth: true
        Layout.leftMargin: root.horizontalPadding
        Layout.rightMargin: root.horizontalPadding
        Layout.topMargin: Style.smallSpacing
        visible: root.shareModel.displayShareOwner
        spacing: Style.standardSpacing

        Image {
            Layout.preferredWidth: 32
            Layout.preferredHeight: 32
            source: root.shareModel.displayShareOwner ? root.shareModel.shareOwnerAvatar : ""
            sourceSize.width: 32
            sourceSize.height: 32
        }

        ColumnLayout {
            Layout.fillWidth: true

            EnforcedPlainTextLabel {
                Layout.fillWidth: true
                text: qsTr("Shared with you by %1").arg(root.shareModel.shareOwnerDisplayName)
                font.bold: true
                elide: Text.ElideRight
            }

            EnforcedPlainTextLabel {
                Layout.fillWidth: true
                visible: root.shareModel.sharedWithMeExpires
                text: qsTr("Expires in %1").arg(root.shareModel.sharedWithMeRemainingTimeString)
                elide: Text.ElideRight
            }
        }
    }

    ShareeSearchField {
        id: shareeSearchField

        objectName: "shareeSearchField"
        Layout.fillWidth: true
        Layout.leftMargin: root.horizontalPadding
        Layout.rightMargin: root.horizontalPadding
        visible: false
        enabled: false
        accountState: root.accountState
        shareItemIsFolder: root.fileDetails && root.fileDetails.isFolder
        shareeBlocklist: root.shareModel.sharees
        onShareeSelected: sharee => {
            root.waitingForSharesToChange = true;
            root.shareModel.createNewUserGroupShareFromQml(sharee);
        }
    }

    Loader {
        id: sharesViewLoader

        objectName: "shareListLoader"
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.leftMargin: root.horizontalPadding
        Layout.rightMargin: root.horizontalPadding
        active: root.sharingPossible
        // Without the list it takes no room from the texts that say why.
        visible: active

        sourceComponent: Item {
            ScrollView {
                id: scrollView

                anchors.fill: parent
                contentWidth: availableWidth
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

                ListView {
                    id: shareLinksListView

                    objectName: "shareListView"
                    enabled: !root.loading
                    model: SortedShareModel {
                        sourceModel: root.shareModel
                    }

                    delegate: ShareDelegate {
                        id: shareDelegate

                        Connections {
                            target: root.shareModel

                            function onPasswordSetError(shareId, code, message) {
                                if (shareId !== model.shareId)
                                    return;
                                shareDelegate.resetPasswordField();
                                shareDelegate.showPasswordSetError(message);
                            }

                            function onServerError() {
                                shareDelegate.resetMenu();
                            }
                        }

                        width: shareLinksListView.width
                        detailsPageComponent: shareDetailsPageComponent
                        iconSize: root.iconSize
                        fileDetails: root.fileDetails
                        rootStackView: root.rootStackView
                        backgroundsVisible: root.backgroundsVisible
                        accentColor: root.accentColor
                        canCreateLinkShares: root.publicLinkSharingPossible
                        serverAllowsResharing: root.serverAllowsResharing

                        onCreateNewLinkShare: {
                            root.waitingForSharesToChange = true;
                            root.shareModel.createNewLinkShare();
                        }
                        onDeleteShare: {
                            root.waitingForSharesToChange = true;
                            root.shareModel.deleteShareFromQml(model.share);
                        }
                        onToggleAllowEditing: enable => root.shareModel.toggleShareAllowEditingFromQml(model.share, enable)
                        onToggleAllowResharing: enable => root.shareModel.toggleShareAllowResharingFromQml(model.share, enable)
                        onToggleHideDownload: enable => root.shareModel.toggleHideDownloadFromQml(model.share, enable)
                        onTogglePasswordProtect: enable => root.shareModel.toggleSharePasswordProtectFromQml(model.share, enable)
                        onToggleExpirationDate: enable => root.shareModel.toggleShareExpirationDateFromQml(model.share, enable)
                        onPermissionModeChanged: permissionMode => root.shareModel.changePermissionModeFromQml(model.share, permissionMode)
                        onSetLinkShareLabel: label => root.shareModel.setLinkShareLabelFromQml(model.share, label)
                        onSetExpireDate: milliseconds => root.shareModel.setShareExpireDateFromQml(model.share, milliseconds)
                        onSetPassword: password => root.shareModel.setSharePasswordFromQml(model.share, password)
                        onSetNote: note => root.shareModel.setShareNoteFromQml(model.share, note)
                    }
                }
            }

            Rectangle {
                objectName: "shareListBusyOverlay"
                anchors.fill: parent
                color: palette.base
                opacity: 0.5
                radius: Style.progressBarRadius
                visible: root.loading

                BVBusyIndicator {
                    objectName: "shareListBusyIndicator"
                    anchors.centerIn: parent
                    running: parent.visible
                }
            }
        }
    }

    ColumnLayout {
        objectName: "sharingDisabledTexts"
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.leftMargin: root.horizontalPadding
        Layout.rightMargin: root.horizontalPadding
        visible: !root.sharingPossible

        Item {
            Layout.fillHeight: true
        }

        EnforcedPlainTextLabel {
            objectName: "sharingDisabledTitle"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            font.bold: true
            text: qsTr("Sharing is disabled")
        }

        EnforcedPlainTextLabel {
            objectName: "sharingCannotShare"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            visible: !root.shareModel.canShare
            text: qsTr("This item cannot be shared.")
        }

        EnforcedPlainTextLabel {
            objectName: "sharingDisabledOnServer"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            visible: !root.shareModel.sharingEnabled
            text: qsTr("Sharing is disabled.")
        }

        Item {
            Layout.fillHeight: true
        }
    }

    // The page edits its share through the model itself: the row that opened it may be gone.
    Component {
        id: shareDetailsPageComponent

        ShareDetailsPage {
            id: detailsPage

            function closePage() {
                root.rootStackView.pop(root.rootStackView.initialItem, StackView.PopTransition);
            }

            width: root.rootStackView.width
            height: root.rootStackView.height
            backgroundsVisible: root.backgroundsVisible
            accentColor: root.accentColor
            fileDetails: root.fileDetails
            canCreateLinkShares: root.publicLinkSharingPossible
            serverAllowsResharing: root.serverAllowsResharing

            onCloseShareDetails: closePage()
            onToggleAllowEditing: enable => root.shareModel.toggleShareAllowEditingFromQml(detailsPage.share, enable)
            onToggleAllowResharing: enable => root.shareModel.toggleShareAllowResharingFromQml(detailsPage.share, enable)
            onToggleHideDownload: enable => root.shareModel.toggleHideDownloadFromQml(detailsPage.share, enable)
            onTogglePasswordProtect: enable => root.shareModel.toggleSharePasswordProtectFromQml(detailsPage.share, enable)
            onToggleExpirationDate: enable => root.shareModel.toggleShareExpirationDateFromQml(detailsPage.share, enable)
            onPermissionModeChanged: permissionMode => root.shareModel.changePermissionModeFromQml(detailsPage.share, permissionMode)
            onSetLinkShareLabel: label => root.shareModel.setLinkShareLabelFromQml(detailsPage.share, label)
            onSetExpireDate: milliseconds => root.shareModel.setShareExpireDateFromQml(detailsPage.share, milliseconds)
            onSetPassword: password => root.shareModel.setSharePasswordFromQml(detailsPage.share, password)
            onSetNote: note => root.shareModel.setShareNoteFromQml(detailsPage.share, note)
            onDeleteShare: {
                root.waitingForSharesToChange = true;
                root.shareModel.deleteShareFromQml(detailsPage.share);
                closePage();
            }
            onCreateNewLinkShare: {
                root.waitingForSharesToChange = true;
                root.shareModel.createNewLinkShare();
                closePage();
            }
        }
    }
}
