// The page that edits one share: label, permissions, password, expiry date, unsharing and
// another link. Every field waits for the model to confirm before it takes the new value.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.brevora.desktopclient
import "../tray"

Page {
    id: root

    signal closeShareDetails
    signal deleteShare
    signal createNewLinkShare

    signal toggleHideDownload(bool enable)
    signal toggleAllowEditing(bool enable)
    signal toggleAllowResharing(bool enable)
    signal togglePasswordProtect(bool enable)
    signal toggleExpirationDate(bool enable)
    signal toggleNoteToRecipient(bool enable)
    signal permissionModeChanged(int permissionMode)

    signal setLinkShareLabel(string label)
    signal setExpireDate(var milliseconds) // QML integers have 32 bits only
    signal setPassword(string password)
    signal setNote(string note)

    property bool backgroundsVisible: true
    property color accentColor: Style.bvBlue
    property FileDetails fileDetails: FileDetails {
    }
    property var shareModelData: ({})
    property bool canCreateLinkShares: true
    property bool serverAllowsResharing: true

    readonly property var share: shareModelData.share ?? ({})
    readonly property string iconUrl: shareModelData.iconUrl ?? ""
    readonly property string avatarUrl: shareModelData.avatarUrl ?? ""
    readonly property string text: shareModelData.display ?? ""
    readonly property string detailText: shareModelData.detailText ?? ""
    readonly property string link: shareModelData.link ?? ""
    readonly property string note: shareModelData.note ?? ""
    readonly property string password: shareModelData.password ?? ""
    readonly property var expireDate: shareModelData.expireDate // 64-bit milliseconds
    readonly property var maximumExpireDate: shareModelData.enforcedMaximumExpireDate
    readonly property string linkShareLabel: shareModelData.linkShareLabel ?? ""
    readonly property bool resharingAllowed: shareModelData.resharingAllowed ?? false
    readonly property bool editingAllowed: shareModelData.editingAllowed ?? false
    readonly property bool hideDownload: shareModelData.hideDownload ?? false
    readonly property bool noteEnabled: shareModelData.noteEnabled ?? false
    readonly property bool expireDateEnabled: shareModelData.expireDateEnabled ?? false
    readonly property bool expireDateEnforced: shareModelData.expireDateEnforced ?? false
    readonly property bool passwordProtectEnabled: shareModelData.passwordProtectEnabled ?? false
    readonly property bool passwordEnforced: shareModelData.passwordEnforced ?? false
    readonly property bool isSharePermissionChangeInProgress: shareModelData.isSharePermissionChangeInProgress ?? false
    readonly property bool isHideDownloadInProgress: shareModelData.isHideDownloadInProgress ?? false
    readonly property int currentPermissionMode: shareModelData.currentPermissionMode ?? 0

    readonly property bool isLinkShare: shareModelData.shareType == ShareModel.ShareTypeLink
    readonly property bool isEmailShare: shareModelData.shareType == ShareModel.ShareTypeEmail
    readonly property bool shareSupportsPassword: isLinkShare || isEmailShare
    readonly property bool isFolderItem: shareModelData.sharedItemType == ShareModel.SharedItemTypeFolder
    readonly property bool isEncryptedItem: shareModelData.sharedItemType == ShareModel.SharedItemTypeEncryptedFile || shareModelData.sharedItemType == ShareModel.SharedItemTypeEncryptedFolder || shareModelData.sharedItemType == ShareModel.SharedItemTypeEncryptedTopLevelFolder

    readonly property string passwordPlaceholder: "●●●●●●●●●●"

    property bool waitingForExpireDateEnabledChange: false
    property bool waitingForPasswordProtectEnabledChange: false
    property bool waitingForExpireDateChange: false
    property bool waitingForLinkShareLabelChange: false
    property bool waitingForPasswordChange: false
    property bool waitingForNoteChange: false

    function showPasswordSetError(message) {
        passwordErrorBox.text = message !== "" ? message : qsTr("An error occurred setting the share password.");
    }

    function resetNoteField() {
        noteTextEdit.text = note;
        waitingForNoteChange = false;
    }

    function resetLinkShareLabelField() {
        linkShareLabelTextField.text = linkShareLabel;
        waitingForLinkShareLabelChange = false;
    }

    function resetPasswordField() {
        passwordTextField.text = password !== "" ? password : passwordPlaceholder;
        waitingForPasswordChange = false;
    }

    function resetExpireDateField() {
        // The server may answer with the same date (clamped to the maximum): read it again.
        expireDateField.text = expireDateField.backend.dateString;
        waitingForExpireDateChange = false;
    }

    function resetNoteEnabledField() {
        noteEnabledCheckBox.checked = noteEnabled;
    }

    function resetExpireDateEnabledField() {
        expireDateEnabledCheckBox.checked = expireDateEnabled;
        waitingForExpireDateEnabledChange = false;
    }

    function resetPasswordProtectEnabledField() {
        passwordProtectEnabledCheckBox.checked = passwordProtectEnabled;
        waitingForPasswordProtectEnabledChange = false;
    }

    function resetMenu() {
        resetNoteField();
        resetPasswordField();
        resetLinkShareLabelField();
        resetExpireDateField();
        resetNoteEnabledField();
        resetExpireDateEnabledField();
        resetPasswordProtectEnabledField();
    }

    onNoteChanged: resetNoteField()
    onPasswordChanged: resetPasswordField()
    onLinkShareLabelChanged: resetLinkShareLabelField()
    onExpireDateChanged: resetExpireDateField()
    onNoteEnabledChanged: resetNoteEnabledField()
    onExpireDateEnabledChanged: resetExpireDateEnabledField()
    onPasswordProtectEnabledChanged: resetPasswordProtectEnabledField()
    onShareChanged: resetMenu()

    padding: Style.standardSpacing * 2

    background: Rectangle {
        color: palette.base
        visible: root.backgroundsVisible
    }

    header: GridLayout {
        columns: 3
        rows: 2
        columnSpacing: Style.standardSpacing

        Image {
            Layout.rowSpan: 2
            Layout.topMargin: root.padding
            Layout.leftMargin: root.padding
            Layout.preferredWidth: Style.trayListItemIconSize
            Layout.preferredHeight: Style.trayListItemIconSize
            source: root.fileDetails.iconUrl
            sourceSize.width: Style.trayListItemIconSize
            sourceSize.height: Style.trayListItemIconSize
            fillMode: Image.PreserveAspectFit
        }

        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            Layout.topMargin: root.padding
            text: qsTr("Edit share")
            font.bold: true
            elide: Text.ElideRight
        }

        Button {
            objectName: "shareDetailsCloseButton"
            Layout.rowSpan: 2
            Layout.topMargin: root.padding
            Layout.rightMargin: root.padding
            Layout.preferredWidth: Style.iconButtonWidth
            Layout.preferredHeight: width
            flat: true
            icon.source: "image://svgimage-custom-color/close.svg/" + palette.buttonText
            onClicked: root.closeShareDetails()
        }

        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            text: root.fileDetails.name
            elide: Text.ElideRight
        }
    }

    footer: Button {
        id: copyShareLinkButton

        property bool shareLinkCopied: false

        objectName: "copyShareLinkButton"
        visible: root.isLinkShare
        padding: Style.standardSpacing
        icon.source: "image://svgimage-custom-color/copy.svg/" + palette.buttonText
        text: shareLinkCopied ? qsTr("Share link copied!") : qsTr("Copy share link")
        onClicked: {
            clipboardHelper.text = root.link;
            clipboardHelper.selectAll();
            clipboardHelper.copy();
            clipboardHelper.clear();
            shareLinkCopied = true;
            shareLinkCopiedTimer.restart();
        }

        TextEdit {
            id: clipboardHelper

            visible: false
        }

        Timer {
            id: shareLinkCopiedTimer

            interval: Style.veryLongAnimationDuration
            onTriggered: copyShareLinkButton.shareLinkCopied = false
        }
    }

    ScrollView {
        id: scrollView

        anchors.fill: parent
        contentWidth: availableWidth
        clip: true
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        ColumnLayout {
            id: moreMenu

            width: scrollView.availableWidth
            spacing: Style.smallSpacing

            RowLayout {
                Layout.fillWidth: true
                visible: root.isLinkShare

                Image {
                    Layout.preferredWidth: Style.smallIconSize
                    Layout.preferredHeight: Style.smallIconSize
                    source: "image://svgimage-custom-color/label.svg/" + palette.windowText
                    sourceSize.width: Style.smallIconSize
                    sourceSize.height: Style.smallIconSize
                }

                BVInputTextField {
                    id: linkShareLabelTextField

                    objectName: "linkShareLabelField"
                    Layout.fillWidth: true
                    text: root.linkShareLabel
                    placeholderText: qsTr("Share label")
                    enabled: !root.waitingForLinkShareLabelChange
                    onAccepted: {
                        if (text === root.linkShareLabel)
                            return;
                        root.setLinkShareLabel(text);
                        root.waitingForLinkShareLabelChange = true;
                    }

                    BVBusyIndicator {
                        anchors.fill: parent
                        visible: root.waitingForLinkShareLabelChange
                        running: visible
                    }
                }
            }

            CheckBox {
                id: allowUploadEditingCheckBox

                objectName: "allowEditingCheckBox"
                Layout.fillWidth: true
                visible: !root.isFolderItem && !root.isEncryptedItem
                text: qsTr("Allow upload and editing")
                checked: root.editingAllowed
                enabled: !root.isSharePermissionChangeInProgress
                onClicked: root.toggleAllowEditing(checked)

                BVBusyIndicator {
                    anchors.fill: parent
                    visible: root.isSharePermissionChangeInProgress
                    running: visible
                }
            }

            ColumnLayout {
                id: permissionModeGroup

                Layout.fillWidth: true
                visible: root.isFolderItem && !root.isEncryptedItem

                ButtonGroup {
                    id: permissionModeRadioButtonsGroup
                }

                Repeater {
                    model: [{
                            "mode": ShareModel.ModeViewOnly,
                            "label": qsTr("View only"),
                            "name": "permissionViewOnly"
                        }, {
                            "mode": ShareModel.ModeUploadAndEditing,
                            "label": qsTr("Allow upload and editing"),
                            "name": "permissionUploadAndEditing"
                        }, {
                            "mode": ShareModel.ModeFileDropOnly,
                            "label": qsTr("File drop (upload only)"),
                            "name": "permissionFileDropOnly"
                        }]

                    delegate: RadioButton {
                        required property var modelData

                        objectName: modelData.name
                        Layout.fillWidth: true
                        ButtonGroup.group: permissionModeRadioButtonsGroup
                        text: modelData.label
                        checked: root.currentPermissionMode == modelData.mode
                        enabled: !root.isSharePermissionChangeInProgress
                        onClicked: root.permissionModeChanged(modelData.mode)
                    }
                }

                CheckBox {
                    objectName: "allowResharingCheckBox"
                    Layout.fillWidth: true
                    text: qsTr("Allow resharing")
                    checked: root.resharingAllowed
                    enabled: !root.isSharePermissionChangeInProgress && root.serverAllowsResharing
                    visible: false
                    onClicked: root.toggleAllowResharing(checked)
                }

                BVBusyIndicator {
                    Layout.alignment: Qt.AlignHCenter
                    visible: root.isSharePermissionChangeInProgress
                    running: visible
                }
            }

            Loader {
                Layout.fillWidth: true
                active: false

                sourceComponent: CheckBox {
                    text: qsTr("Hide download")
                    checked: root.hideDownload
                    enabled: !root.isHideDownloadInProgress
                    onClicked: root.toggleHideDownload(checked)
                }
            }

            CheckBox {
                id: passwordProtectEnabledCheckBox

                objectName: "passwordProtectCheckBox"
                Layout.fillWidth: true
                visible: root.shareSupportsPassword
                text: qsTr("Password protection")
                checked: root.passwordProtectEnabled
                enabled: !root.waitingForPasswordProtectEnabledChange && !root.passwordEnforced
                onClicked: {
                    root.togglePasswordProtect(checked);
                    root.waitingForPasswordProtectEnabledChange = true;
                }
            }

            RowLayout {
                Layout.fillWidth: true
                visible: root.shareSupportsPassword && root.passwordProtectEnabled

                Image {
                    Layout.preferredWidth: Style.smallIconSize
                    Layout.preferredHeight: Style.smallIconSize
                    source: "image://svgimage-custom-color/lock-https.svg/" + palette.windowText
                    sourceSize.width: Style.smallIconSize
                    sourceSize.height: Style.smallIconSize
                }

                BVInputTextField {
                    id: passwordTextField

                    objectName: "sharePasswordField"
                    Layout.fillWidth: true
                    text: root.password !== "" ? root.password : root.passwordPlaceholder
                    enabled: root.passwordProtectEnabled && !root.waitingForPasswordChange && !root.waitingForPasswordProtectEnabledChange
                    onAccepted: {
                        if (text === root.password || text === root.passwordPlaceholder)
                            return;
                        passwordErrorBox.text = "";
                        root.setPassword(text);
                        root.waitingForPasswordChange = true;
                    }

                    BVBusyIndicator {
                        anchors.fill: parent
                        visible: root.waitingForPasswordChange
                        running: visible
                    }
                }
            }

            ErrorBox {
                id: passwordErrorBox

                objectName: "sharePasswordErrorBox"
                Layout.fillWidth: true
                visible: text !== ""
            }

            CheckBox {
                id: expireDateEnabledCheckBox

                objectName: "expireDateCheckBox"
                Layout.fillWidth: true
                text: qsTr("Set expiration date")
                checked: root.expireDateEnabled
                enabled: !root.waitingForExpireDateEnabledChange && !root.expireDateEnforced
                onClicked: {
                    root.toggleExpirationDate(checked);
                    root.waitingForExpireDateEnabledChange = true;
                }
            }

            RowLayout {
                Layout.fillWidth: true
                visible: root.expireDateEnabled

                Image {
                    Layout.preferredWidth: Style.smallIconSize
                    Layout.preferredHeight: Style.smallIconSize
                    source: "image://svgimage-custom-color/calendar.svg/" + palette.windowText
                    sourceSize.width: Style.smallIconSize
                    sourceSize.height: Style.smallIconSize
                }

                BVInputDateField {
                    id: expireDateField

                    // 00:00 UTC of tomorrow's date by the local calendar.
                    readonly property date tomorrow: {
                        const now = new Date();
                        return new Date(Date.UTC(now.getFullYear(), now.getMonth(), now.getDate() + 1));
                    }

                    objectName: "expireDateField"
                    Layout.fillWidth: true
                    dateInMs: root.expireDate ?? 0
                    maximumDateMs: root.maximumExpireDate ?? 0
                    minimumDateMs: tomorrow.getTime()
                    enabled: root.expireDateEnabled && !root.waitingForExpireDateChange && !root.waitingForExpireDateEnabledChange
                    onUserAcceptedDate: {
                        root.setExpireDate(dateInMs);
                        root.waitingForExpireDateChange = true;
                    }

                    BVBusyIndicator {
                        anchors.fill: parent
                        visible: root.waitingForExpireDateChange
                        running: visible
                    }
                }
            }

            CheckBox {
                id: noteEnabledCheckBox

                Layout.fillWidth: true
                text: qsTr("Note to recipient")
                checked: root.noteEnabled
                visible: false
                onClicked: {
                    if (!checked && root.note !== "")
                        root.setNote("");
                }
            }

            RowLayout {
                Layout.fillWidth: true
                visible: false

                Image {
                    Layout.preferredWidth: Style.smallIconSize
                    Layout.preferredHeight: Style.smallIconSize
                    source: "image://svgimage-custom-color/comment.svg/" + palette.windowText
                    sourceSize.width: Style.smallIconSize
                    sourceSize.height: Style.smallIconSize
                }

                BVInputTextArea {
                    id: noteTextEdit

                    Layout.fillWidth: true
                    text: root.note
                    placeholderText: qsTr("Enter a note for the recipient")
                    enabled: !root.waitingForNoteChange
                    onEditingFinished: {
                        if (text === "" || text === root.note)
                            return;
                        root.setNote(text);
                        root.waitingForNoteChange = true;
                    }
                }
            }

            Button {
                objectName: "unshareButton"
                Layout.fillWidth: true
                flat: true
                icon.source: "image://svgimage-custom-color/close.svg/" + palette.buttonText
                text: qsTr("Unshare")
                onClicked: root.deleteShare()
            }

            Button {
                objectName: "addAnotherLinkButton"
                Layout.fillWidth: true
                flat: true
                icon.source: "image://svgimage-custom-color/add.svg/" + palette.buttonText
                text: qsTr("Add another link")
                visible: root.isLinkShare && root.canCreateLinkShares
                enabled: visible
                onClicked: root.createNewLinkShare()
            }
        }
    }
}
