// The action buttons of an activity row; a chat's reply button opens its reply field.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style

Repeater {
    id: root

    property string objectType: ""
    property variant linksForActionButtons: []
    property variant linksContextMenu: []
    property bool displayActions: false
    property color moreActionsButtonColor: palette.base
    property int maxActionButtons: 0
    property Flickable flickable
    property bool talkReplyButtonVisible: true

    signal triggerAction(int actionIndex)
    signal showReplyField()

    // A button carries the index of its link in the row's links: earlier links may have been
    // left out of the buttons, so its position is not that index.

    model: root.linksForActionButtons

    Button {
        id: activityActionButton

        objectName: "activityActionButton" + index
        readonly property bool isTalkReplyButton: modelData.verbText === "REPLY"

        Layout.alignment: Qt.AlignTop | Qt.AlignRight
        // A long label of the server elides instead of pushing the row past the window.
        Layout.maximumWidth: Style.activityLabelBaseWidth
        hoverEnabled: true
        padding: Style.smallSpacing
        display: AbstractButton.TextOnly
        text: modelData.label
        icon.source: modelData.imageSource ? modelData.imageSource + Style.adjustedCurrentUserHeaderColor : ""
        visible: isTalkReplyButton ? root.talkReplyButtonVisible : true
        // The labels are the server's.
        contentItem: PlainTextIconLabel {
            control: activityActionButton
        }

        onClicked: {
            if (isTalkReplyButton)
                root.showReplyField();
            else
                root.triggerAction(modelData.actionIndex);
        }
    }
}
