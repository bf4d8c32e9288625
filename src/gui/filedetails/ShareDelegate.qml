// One row of the share list: icon or avatar, text, and the create-link, copy-link and details
// buttons; the details page it opens forwards its edits through the row's signals.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Style
import com.brevora.desktopclient
import "../tray"

GridLayout {
    id: root

    signal deleteShare
    signal createNewLinkShare

    signal resetMenu
    signal resetPasswordField
    signal showPasswordSetError(string errorMessage)

    signal toggleHideDownload(bool enable)
    signal toggleAllowEditing(bool enable)
    signal toggleAllowResharing(bool enable)
    signal togglePasswordProtect(bool enable)
    signal toggleExpirationDate(bool enable)
    signal permissionModeChanged(int permissionMode)

    signal setLinkShareLabel(string label)
    signal setExpireDate(var milliseconds) // QML integers have 32 bits only
    signal setPassword(string password)
    signal setNote(string note)

    property int iconSize: 32
    property FileDetails fileDetails: FileDetails {
    }
    property StackView rootStackView: StackView {
    }
    property bool backgroundsVisible: true
    property color accentColor: Style.bvBlue

    property bool canCreateLinkShares: true
    property bool serverAllowsResharing: true

    readonly property bool isLinkShare: model.shareType == ShareModel.ShareTypeLink
    readonly property bool isPlaceholderLinkShare: model.shareType == ShareModel.ShareTypePlaceholderLink
    readonly property bool isSecureFileDropPlaceholderLinkShare: model.shareType == ShareModel.ShareTypeSecureFileDropPlaceholderLink
    readonly property bool isInternalLinkShare: model.shareType == ShareModel.ShareTypeInternalLink

    readonly property string text: model.display ?? ""
    readonly property string detailText: model.detailText ?? ""
    readonly property string iconUrl: model.iconUrl ?? ""
    readonly property string avatarUrl: model.avatarUrl ?? ""
    readonly property string link: model.link ?? ""

    property var shareDetailsPage: null
    // Made by the sharing view, so that an open page outlives this row when the list is rebuilt.
    property Component detailsPageComponent: null

    columns: 3
    rows: detailText !== "" ? 2 : 1
    columnSpacing: Style.standardSpacing / 2

    onResetMenu: {
        if (shareDetailsPage)
            shareDetailsPage.resetMenu();
    }
    onResetPasswordField: {
        if (shareDetailsPage)
            shareDetailsPage.resetPasswordField();
    }
    onShowPasswordSetError: errorMessage => {
        if (shareDetailsPage)
            shareDetailsPage.showPasswordSetError(errorMessage);
    }

    Item {
        id: imageItem

        property bool isAvatar: root.avatarUrl !== ""

        Layout.row: 0
        Layout.column: 0
        Layout.rowSpan: root.rows
        Layout.preferredWidth: root.iconSize
        Layout.preferredHeight: root.iconSize

        Rectangle {
            id: backgroundOrMask

            anchors.fill: parent
            radius: width / 2
            color: root.accentColor
            visible: !imageItem.isAvatar
        }

        Image {
            id: shareIconOrThumbnail

            anchors.centerIn: parent
            verticalAlignment: Image.AlignVCenter
            horizontalAlignment: Image.AlignHCenter
            fillMode: Image.PreserveAspectFit
            source: imageItem.isAvatar ? root.avatarUrl : (root.iconUrl !== "" ? root.iconUrl + "/white" : "")
            sourceSize.width: imageItem.isAvatar ? root.iconSize : root.iconSize / 2
            sourceSize.height: imageItem.isAvatar ? root.iconSize : root.iconSize / 2
            visible: !imageItem.isAvatar
        }

        OpacityMask {
            anchors.fill: parent
            source: shareIconOrThumbnail
            maskSource: Rectangle {
                width: imageItem.width
                height: imageItem.height
                radius: width / 2
            }
            visible: imageItem.isAvatar
        }
    }

    EnforcedPlainTextLabel {
        id: shareTypeLabel

        objectName: "shareRowText"
        Layout.fillWidth: true
        Layout.alignment: root.rows > 1 ? Qt.AlignBottom : Qt.AlignVCenter
        Layout.row: 0
        Layout.column: 1
        Layout.rowSpan: root.rows > 1 ? 1 : 2
        text: root.text
        elide: Text.ElideRight
    }

    EnforcedPlainTextLabel {
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignTop
        Layout.row: 1
        Layout.column: 1
        text: root.detailText
        elide: Text.ElideRight
        visible: text !== ""
    }

    RowLayout {
        Layout.row: 0
        Layout.column: 2
        Layout.rowSpan: root.rows
        Layout.fillHeight: true
        spacing: 0

        Button {
            id: createLinkButton

            objectName: "createLinkButton"
            Layout.preferredWidth: Style.activityListButtonWidth
            Layout.preferredHeight: Style.activityListButtonHeight
            flat: true
            icon.source: "image://svgimage-custom-color/add.svg/" + palette.buttonText
            icon.width: Style.activityListButtonIconSize
            icon.height: Style.activityListButtonIconSize
            visible: (root.isPlaceholderLinkShare || root.isSecureFileDropPlaceholderLinkShare) && root.canCreateLinkShares
            enabled: visible
            onClicked: root.createNewLinkShare()

            ToolTip.visible: hovered
            ToolTip.text: qsTr("Create a new share link")
        }

        Button {
            id: copyLinkButton

            property bool shareLinkCopied: false

            objectName: "copyLinkButton"
            Layout.preferredWidth: shareLinkCopied ? implicitWidth : Style.activityListButtonWidth
            Layout.preferredHeight: Style.activityListButtonHeight
            flat: true
            icon.source: shareLinkCopied ? "" : "image://svgimage-custom-color/copy.svg/" + palette.buttonText
            icon.width: Style.activityListButtonIconSize
            icon.height: Style.activityListButtonIconSize
            text: shareLinkCopied ? qsTr("Copied!") : ""
            visible: root.isLinkShare || root.isInternalLinkShare
            enabled: visible
            onClicked: {
                clipboardHelper.text = root.link;
                clipboardHelper.selectAll();
                clipboardHelper.copy();
                clipboardHelper.clear();
                shareLinkCopied = true;
                shareLinkCopyTimer.restart();
            }

            Behavior on Layout.preferredWidth  {
                SmoothedAnimation {
                    duration: Style.shortAnimationDuration
                }
            }

            TextEdit {
                id: clipboardHelper

                visible: false
            }

            Timer {
                id: shareLinkCopyTimer

                interval: Style.veryLongAnimationDuration
                onTriggered: copyLinkButton.shareLinkCopied = false
            }
        }

        Button {
            id: moreButton

            objectName: "shareMoreButton"
            Layout.preferredWidth: Style.activityListButtonWidth
            Layout.preferredHeight: Style.activityListButtonHeight
            flat: true
            icon.source: "image://svgimage-custom-color/more.svg/" + palette.buttonText
            icon.width: Style.activityListButtonIconSize
            icon.height: Style.activityListButtonIconSize
            visible: !root.isPlaceholderLinkShare && !root.isSecureFileDropPlaceholderLinkShare && !root.isInternalLinkShare
            enabled: visible
            onClicked: {
                if (!root.detailsPageComponent)
                    return;
                root.shareDetailsPage = root.detailsPageComponent.createObject(null, {
                        "shareModelData": model
                    });
                root.rootStackView.push(root.shareDetailsPage, {}, StackView.PushTransition);
            }
        }
    }
}
