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

    // Parts shown or hidden after the row's layouts placed their items (while the row waited in
    // the list's pool, or when a file arrived with the row in view) are missed by them, and left
    // unplaced over the texts: hiding and showing the content makes them collect and place their
    // items again. Once per turn of the event loop, however many roles changed.
    function relayout() {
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
            onShownContentChanged: Qt.callLater(root.relayout)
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

        // The row is highlighted while its reply field has the focus: the error keeps a ground
        // of its own, marked by the error colour's stripe, so it reads on any row colour.
        Rectangle {
            objectName: "talkReplyErrorBox"
            Layout.leftMargin: Style.trayListItemIconSize + Style.trayHorizontalMargin
            Layout.fillWidth: true
            implicitHeight: talkReplyError.implicitHeight + 2 * Style.smallSpacing
            visible: talkReplyTextFieldLoader.visible && talkReplyError.text !== ""
            color: palette.base

            Rectangle {
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                anchors.left: parent.left
                width: Style.errorBoxStripeWidth
                color: Style.errorBoxBackgroundColor
            }

            EnforcedPlainTextLabel {
                id: talkReplyError

                objectName: "talkReplyError"
                anchors.fill: parent
                anchors.margins: Style.smallSpacing
                anchors.leftMargin: Style.smallSpacing + Style.errorBoxStripeWidth
                text: root.replyError
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
                verticalAlignment: Text.AlignVCenter
                font.pixelSize: Style.subLinePixelSize
                font.bold: true
                color: palette.text
            }
        }
    }
}
