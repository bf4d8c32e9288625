// The reply field of a chat notification, with its send button.
import QtQuick
import QtQuick.Controls
import Style
import com.brevora.desktopclient

TextField {
    id: root

    signal sendReply(string reply)

    function sendReplyMessage() {
        if (text === "")
            return;
        root.sendReply(text);
    }

    height: Style.talkReplyTextFieldPreferredHeight
    visible: model.messageSent === ""
    placeholderText: qsTr("Reply to …")
    verticalAlignment: Qt.AlignVCenter
    rightPadding: sendReplyMessageButton.width

    onAccepted: root.sendReplyMessage()

    background: Rectangle {
        border.color: palette.dark
        radius: Style.trayWindowRadius
        color: palette.base
    }

    Button {
        id: sendReplyMessageButton

        objectName: "talkReplySendButton"
        width: Style.talkReplyTextFieldPreferredWidth * 0.12
        height: parent.height
        anchors.right: parent.right
        opacity: 0.8
        flat: true
        enabled: root.text !== ""
        background: null
        display: AbstractButton.IconOnly
        icon.source: "image://svgimage-custom-color/send.svg/" + palette.dark
        icon.color: hovered || !enabled ? palette.dark
            : (UserModel.currentUser ? UserModel.currentUser.accentColor : palette.dark)

        ToolTip {
            visible: sendReplyMessageButton.hovered
            text: qsTr("Send reply to chat message")
        }

        onClicked: root.sendReplyMessage()
    }
}
