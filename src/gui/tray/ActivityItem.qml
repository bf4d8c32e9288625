// One row of the activity feed: its content, its tooltip and, for chat notifications, the reply
// field.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.brevora.desktopclient

ItemDelegate {
    id: root

    property Flickable flickable
    property int iconSize: Style.trayListItemIconSize
    property bool isFileActivityList: false
    readonly property bool isChatActivity: model.objectType === "chat" || model.objectType === "room" || model.objectType === "call"
    readonly property bool isTalkReplyPossible: model.conversationToken !== ""
    // A reply the server refused comes back to its field with the reason, for another try.
    readonly property string replyError: model.replyError !== undefined ? model.replyError : ""
    property bool isTalkReplyOptionVisible: model.messageSent !== "" || replyError !== ""
    // Sent and not yet answered: the field hides until a refusal gives the text back.
    property bool isReplyAwaitingAnswer: false

    // A row the list hands to another activity forgets the reply the user began and its menu.
    function resetForReuse() {
        isTalkReplyOptionVisible = Qt.binding(function () {
            return model.messageSent !== "" || root.replyError !== "";
        });
        isReplyAwaitingAnswer = false;
        if (talkReplyTextFieldLoader.item)
            talkReplyTextFieldLoader.item.clear();
        activityContent.closeMenus();
    }

    onReplyErrorChanged: {
        if (replyError !== "" && talkReplyTextFieldLoader.item)
            talkReplyTextFieldLoader.item.text = model.replyDraft;
    }

    // Buttons shown or hidden while the row waited in the list's pool are missed by the row's
    // layouts, which then leave them unplaced over the texts: hiding and showing the content
    // makes them collect their items again.
    function relayoutForReuse() {
        contentLayout.visible = false;
        contentLayout.visible = true;
    }

    padding: Style.standardSpacing

    Accessible.role: Accessible.ListItem
    Accessible.name: (model.path !== "" && model.displayPath !== "") ? qsTr("Open %1 locally").arg(model.displayPath) : model.message
    Accessible.onPressAction: root.clicked()

    // The location is a server path, so it shows as plain text. A pop-up in every row is costly
    // to make: the row makes its tool tip only while it is hovered.
    Loader {
        anchors.fill: parent
        active: root.hovered && !activityContent.childHovered && model.displayLocation !== ""
        sourceComponent: Item {
            PlainTextToolTip {
                objectName: "activityLocationToolTip"
                visible: true
                text: qsTr("In %1").arg(model.displayLocation)
            }
        }
    }

    contentItem: ColumnLayout {
        id: contentLayout

        spacing: Style.smallSpacing

        ActivityItemContent {
            id: activityContent

            objectName: "activityItemContent"
            Layout.fillWidth: true
            Layout.minimumHeight: Style.minActivityHeight

            showDismissButton: model.isDismissable
            adaptiveTextColor: root.activeFocus ? palette.highlightedText : palette.text
            activityData: model
            activity: model.activity
            iconSize: root.iconSize
            isFileActivityList: root.isFileActivityList
            talkReplyButtonVisible: model.messageSent === "" && !root.isTalkReplyOptionVisible

            onDismissButtonClicked: activityModel.slotTriggerDismiss(model.activityIndex)
            onTriggerAction: function (actionIndex) {
                activityModel.slotTriggerAction(model.activityIndex, actionIndex);
            }
            onShowReplyField: root.isTalkReplyOptionVisible = true
        }

        Loader {
            id: talkReplyTextFieldLoader

            objectName: "talkReplyTextFieldLoader"
            active: root.isChatActivity && root.isTalkReplyPossible && model.messageSent === ""
            visible: root.isTalkReplyOptionVisible && (!root.isReplyAwaitingAnswer || root.replyError !== "")

            Layout.leftMargin: Style.trayListItemIconSize + Style.trayHorizontalMargin
            Layout.preferredWidth: Style.talkReplyTextFieldPreferredWidth
            Layout.preferredHeight: Style.talkReplyTextFieldPreferredHeight

            sourceComponent: TalkReplyTextField {
                objectName: "talkReplyTextField"
                Component.onCompleted: {
                    if (root.replyError !== "")
                        text = model.replyDraft;
                }
                onSendReply: function (reply) {
                    root.isReplyAwaitingAnswer = true;
                    UserModel.currentUser.sendReplyMessage(model.activityIndex, model.conversationToken, reply, model.messageId);
                }
            }
        }

        EnforcedPlainTextLabel {
            objectName: "talkReplyError"
            Layout.leftMargin: Style.trayListItemIconSize + Style.trayHorizontalMargin
            Layout.fillWidth: true
            text: root.replyError
            visible: talkReplyTextFieldLoader.visible && text !== ""
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
            font.pixelSize: Style.subLinePixelSize
            font.bold: true
            // On the highlighted row the error colour would hardly show.
            color: root.activeFocus ? palette.highlightedText : Style.errorBoxBackgroundColor
        }
    }
}
