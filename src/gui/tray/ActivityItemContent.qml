// The content of an activity row: icon or thumbnail, title and time, the file-details and
// dismiss buttons, the info line, a sent reply and the action buttons.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Style
import com.brevora.desktopclient

RowLayout {
    id: root

    property variant activityData: {{}}
    property variant activity: {{}}
    required property color adaptiveTextColor
    property bool showDismissButton: false
    property bool isFileActivityList: false
    property bool talkReplyButtonVisible: true
    property int iconSize: Style.trayListItemIconSize
    readonly property bool childHovered: fileDetailsButton.hovered || dismissActionButton.hovered

    function closeMenus() {
        if (fileDetailsButton.menu)
            fileDetailsButton.menu.close();
    }

    // What the row shows: its texts, the lines they take at the width they were given, and which
    // of its parts are there. The row's layouts miss a part shown or hidden after they placed
    // their items (the details button of a file that arrived while the window showed), which
    // then stands unplaced over the texts, and a text that wraps once it has its width keeps the
    // one line it was first given: a change of these lays the row out again.
    readonly property string shownContent: [activityTextTitle.text, activityTextTitle.implicitHeight,
        dateTimeLabel.text, fileDetailsButton.wanted, dismissActionButton.wanted, infoLine.wanted,
        activityTextInfo.text, activityTextInfo.implicitHeight, talkReplyMessageSent.text,
        talkReplyMessageSent.implicitHeight, infoLine.hasActions].join("\n")

    signal dismissButtonClicked()
    signal triggerAction(int actionIndex)
    signal showReplyField()

    spacing: Style.trayHorizontalMargin

    Item {
        id: thumbnailItem

        readonly property var thumbnail: root.activityData.thumbnail
        readonly property bool hasThumbnail: thumbnail !== undefined && thumbnail !== null && thumbnail.source !== undefined
        readonly property bool isMimeTypeIcon: hasThumbnail && thumbnail.isMimeTypeIcon
        readonly property int imageWidth: width * (1 - Style.thumbnailImageSizeReduction)
        readonly property int imageHeight: height * (1 - Style.thumbnailImageSizeReduction)
        readonly property real thumbnailRadius: hasThumbnail && thumbnail.isUserAvatar ? width / 2 : 3

        Layout.preferredWidth: root.iconSize
        Layout.preferredHeight: isMimeTypeIcon ? root.iconSize * 0.9 : root.iconSize
        // Beside the title line, not below it in the middle of a tall row.
        Layout.alignment: Qt.AlignLeft | Qt.AlignTop

        Image {
            id: thumbnailImage

            objectName: "activityThumbnail"
            anchors.centerIn: parent
            width: thumbnailItem.imageWidth
            height: thumbnailItem.imageHeight
            visible: false
            cache: true
            fillMode: Image.PreserveAspectFit
            source: thumbnailItem.hasThumbnail ? thumbnailItem.thumbnail.source : ""
            sourceSize.width: 64
            sourceSize.height: 64
        }

        Rectangle {
            id: thumbnailMask

            anchors.fill: thumbnailImage
            radius: thumbnailItem.thumbnailRadius
            visible: false
        }

        OpacityMask {
            anchors.fill: thumbnailImage
            source: thumbnailImage
            maskSource: thumbnailMask
            visible: thumbnailItem.hasThumbnail
        }

        Image {
            id: activityIcon

            objectName: "activityIcon"
            readonly property int badgeSize: thumbnailItem.width * 0.4

            // Placed by x and y, never by anchors: anchors switched on and off with the thumbnail
            // are set and unset in no fixed order, and for a moment hold both edges, which sizes
            // the badge to the whole icon and keeps it so in a row the list reuses.
            width: thumbnailItem.hasThumbnail ? badgeSize : thumbnailItem.imageWidth
            height: thumbnailItem.hasThumbnail ? badgeSize : thumbnailItem.imageHeight * 0.9
            // A badge in the thumbnail's lower right corner; the icon alone at the left, centred
            // in height.
            x: thumbnailItem.hasThumbnail ? thumbnailItem.width - width : 0
            y: thumbnailItem.hasThumbnail ? thumbnailItem.height - height : (thumbnailItem.height - height) / 2
            cache: true
            mipmap: true
            fillMode: Image.PreserveAspectFit
            source: root.activityData.icon ? root.activityData.icon + "/" + palette.text : ""
            sourceSize.width: 64
            sourceSize.height: 64
        }
    }

    ColumnLayout {
        id: textsColumn

        // What the icon leaves: a maximum taken from the row's own width would hold the row at
        // the width of its texts, with time and buttons beside the title instead of at the end.
        Layout.fillWidth: true
        spacing: Style.smallSpacing

        RowLayout {
            Layout.fillWidth: true
            spacing: Style.extraSmallSpacing

            // The label sits in an item of its size, so its height stays its own: one the layout
            // set would make it elide to the lines it had before it had its width.
            Item {
                Layout.fillWidth: true
                implicitWidth: activityTextTitle.implicitWidth
                implicitHeight: activityTextTitle.implicitHeight
                visible: activityTextTitle.text !== ""

                EnforcedPlainTextLabel {
                    id: activityTextTitle

                    objectName: "activityTitle"
                    width: parent.width
                    text: (root.activityData.type === "Activity" || root.activityData.type === "Notification")
                        ? root.activityData.subject : root.activityData.message
                    elide: Text.ElideRight
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    font.pixelSize: Style.topLinePixelSize
                    color: root.adaptiveTextColor
                }
            }

            Item {
                Layout.fillWidth: activityTextTitle.text === ""
            }

            EnforcedPlainTextLabel {
                id: dateTimeLabel

                objectName: "activityDateTime"
                text: root.activityData.dateTime
                visible: text !== ""
                font.pixelSize: Style.subLinePixelSize
                color: root.adaptiveTextColor
            }

            Button {
                id: fileDetailsButton

                // Made on first use: a menu in every row would double what a new row costs.
                property Menu menu: null
                readonly property bool wanted: root.activityData.showFileDetails === true

                objectName: "fileDetailsButton"
                Layout.preferredWidth: Style.activityListButtonWidth
                Layout.preferredHeight: Style.activityListButtonHeight
                visible: wanted
                flat: true
                display: AbstractButton.IconOnly
                icon.source: "image://svgimage-custom-color/more.svg/" + palette.buttonText
                icon.width: Style.activityListButtonIconSize
                icon.height: Style.activityListButtonIconSize
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Open file details")

                onClicked: {
                    if (!menu)
                        menu = fileDetailsMenuComponent.createObject(fileDetailsButton);
                    if (menu.visible) {
                        menu.close();
                        return;
                    }
                    // Under the button and ending with it, or above it where the window ends
                    // below: at the pointer the menu would cover the button and could reach
                    // past the window's edge.
                    const below = fileDetailsButton.mapToItem(null, 0, fileDetailsButton.height).y;
                    const fitsBelow = below + menu.implicitHeight <= fileDetailsButton.Window.height;
                    menu.popup(fileDetailsButton, fileDetailsButton.width - menu.width,
                        fitsBelow ? fileDetailsButton.height : -menu.implicitHeight);
                }

                Component {
                    id: fileDetailsMenuComponent

                    AutoSizingMenu {
                        objectName: "fileDetailsMenu"
                        closePolicy: Menu.CloseOnPressOutsideParent | Menu.CloseOnEscape
                        // Kept inside the window.
                        margins: 0

                        MenuItem {
                            objectName: "fileDetailsEntry"
                            text: qsTr("File details")
                            onTriggered: Systray.presentShareViewInTray(root.activityData.openablePath)
                        }
                        MenuItem {
                            objectName: "fileActionsEntry"
                            text: qsTr("File actions")
                            visible: root.activityData.serverHasIntegration === true
                            height: visible ? implicitHeight : 0
                            onTriggered: Systray.presentFileActionsViewInSystray(root.activityData.openablePath)
                        }
                    }
                }
            }

            Button {
                id: dismissActionButton

                readonly property bool wanted: root.showDismissButton

                objectName: "dismissButton"
                Layout.preferredWidth: Style.activityListButtonWidth
                Layout.preferredHeight: Style.activityListButtonHeight
                visible: wanted
                flat: true
                display: AbstractButton.IconOnly
                icon.source: "image://svgimage-custom-color/clear.svg/" + palette.buttonText
                icon.width: Style.activityListButtonIconSize
                icon.height: Style.activityListButtonIconSize
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Dismiss")
                onClicked: root.dismissButtonClicked()
            }
        }

        RowLayout {
            id: infoLine

            // From what the parts show, not from their visibility: that is false for all of them
            // while this line is hidden, and the line would never come back.
            readonly property bool hasInfo: activityTextInfo.text !== ""
            readonly property bool hasSentReply: talkReplyMessageSent.text !== ""
            readonly property bool hasActions: !root.isFileActivityList
                && root.activityData.linksForActionButtons !== undefined
                && root.activityData.linksForActionButtons.length > 0
            readonly property bool wanted: hasInfo || hasSentReply || hasActions

            Layout.fillWidth: true
            visible: wanted

            // In an item of its size, as the title.
            Item {
                Layout.fillWidth: true
                implicitWidth: activityTextInfo.implicitWidth
                implicitHeight: activityTextInfo.implicitHeight
                visible: activityTextInfo.text !== ""

                EnforcedPlainTextLabel {
                    id: activityTextInfo

                    objectName: "activityInfo"
                    width: parent.width
                    text: (root.activityData.type === "Sync" || root.activityData.type === "File")
                        ? root.activityData.subject
                        : (root.activityData.type === "Notification" ? root.activityData.message : "")
                    elide: Text.ElideRight
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    font.pixelSize: Style.subLinePixelSize
                    color: root.adaptiveTextColor
                }
            }

            Item {
                Layout.fillWidth: true
                visible: root.activityData.messageSent === ""
            }

            EnforcedPlainTextLabel {
                id: talkReplyMessageSent

                objectName: "talkReplyMessageSent"
                Layout.maximumWidth: root.width / 2
                text: root.activityData.messageSent !== undefined ? root.activityData.messageSent : ""
                visible: text !== ""
                elide: Text.ElideRight
                wrapMode: Text.Wrap
                maximumLineCount: 2
                font.pixelSize: Style.topLinePixelSize
                color: root.adaptiveTextColor
            }

            RowLayout {
                id: activityActions

                objectName: "activityActions"
                Layout.leftMargin: Style.trayListItemIconSize + Style.trayHorizontalMargin
                Layout.preferredHeight: Style.standardPrimaryButtonHeight
                Layout.alignment: Qt.AlignTop | Qt.AlignRight
                visible: parent.hasActions

                ActivityItemActions {
                    linksForActionButtons: root.activityData.linksForActionButtons !== undefined
                        ? root.activityData.linksForActionButtons : []
                    linksContextMenu: root.activityData.linksContextMenu !== undefined ? root.activityData.linksContextMenu : []
                    objectType: root.activityData.objectType !== undefined ? root.activityData.objectType : ""
                    talkReplyButtonVisible: root.talkReplyButtonVisible
                    onTriggerAction: function (actionIndex) {
                        root.triggerAction(actionIndex);
                    }
                    onShowReplyField: root.showReplyField()
                }
            }
        }
    }
}
