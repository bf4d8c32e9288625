// A multi-line text field that grows with its text, with a confirm button at its bottom right.
import QtQuick
import QtQuick.Controls
import Style

TextArea {
    id: root

    property color accentColor: palette.highlight
    property color secondaryColor: palette.placeholderText
    property alias submitButton: submitButton

    wrapMode: TextEdit.Wrap
    rightPadding: submitButton.width

    Button {
        id: submitButton

        objectName: "submitButton"
        anchors.bottom: root.bottom
        anchors.right: root.right
        height: root.height
        width: height
        flat: true
        focusPolicy: Qt.NoFocus
        enabled: root.text !== ""
        icon.source: "image://svgimage-custom-color/confirm.svg/" + (hovered && enabled ? Style.accentColor : root.secondaryColor)
        icon.color: hovered && enabled ? Style.accentColor : root.secondaryColor
        onClicked: root.editingFinished()
    }
}
