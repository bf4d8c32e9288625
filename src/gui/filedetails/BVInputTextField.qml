// A text field with a confirm button at its right edge; the button accepts the field.
import QtQuick
import QtQuick.Controls
import Style

TextField {
    id: root

    property color accentColor: Style.bvBlue
    property color secondaryColor: palette.placeholderText
    property alias submitButton: submitButton
    property bool validInput: true

    implicitHeight: Math.max(Style.talkReplyTextFieldPreferredHeight, contentHeight)
    verticalAlignment: Qt.AlignVCenter
    rightPadding: submitButton.width
    selectByMouse: true

    Button {
        id: submitButton

        objectName: "submitButton"
        anchors.top: root.top
        anchors.right: root.right
        anchors.bottom: root.bottom
        width: height
        flat: true
        focusPolicy: Qt.NoFocus
        enabled: root.text !== "" && root.validInput
        icon.source: "image://svgimage-custom-color/confirm.svg/" + (hovered && enabled ? Style.accentColor : root.secondaryColor)
        icon.color: hovered && enabled ? Style.accentColor : root.secondaryColor
        onClicked: root.accepted()
    }
}
