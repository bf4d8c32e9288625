// The status page's view for the message: emoji, text, predefined messages, clear time, and the
// buttons that send or clear it.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.brevora.desktopclient as BV

ColumnLayout {
    id: root

    property var userStatusSelectorModel: null

    signal finished()

    spacing: Style.smallSpacing

    ColumnLayout {
        Layout.fillWidth: true
        Layout.fillHeight: true
        spacing: Style.smallSpacing

        EnforcedPlainTextLabel {
            Layout.fillWidth: true
            Layout.bottomMargin: Style.smallSpacing
            horizontalAlignment: Text.AlignHCenter
            font.bold: true
            text: qsTr("Status message")
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 0

            AbstractButton {
                id: fieldButton

                readonly property bool showBorder: hovered || checked || emojiDialog.visible
                readonly property string chosenEmoji: root.userStatusSelectorModel ? root.userStatusSelectorModel.userStatusEmoji : ""

                objectName: "emojiButton"
                Layout.preferredWidth: userStatusMessageTextField.height
                Layout.preferredHeight: userStatusMessageTextField.height
                hoverEnabled: true
                z: showBorder ? 2 : 0

                background: Rectangle {
                    radius: Style.slightlyRoundedButtonRadius
                    color: palette.button
                    border.width: Style.normalBorderWidth
                    border.color: fieldButton.showBorder ? Style.bvBlue : palette.dark
                }

                contentItem: EnforcedPlainTextLabel {
                    objectName: "emojiButtonText"
                    text: fieldButton.chosenEmoji !== "" ? fieldButton.chosenEmoji : "😀"
                    font.family: Style.emojiFontFamily
                    // The server's "emoji" may be any text: cut inside the button.
                    elide: Text.ElideRight
                    opacity: fieldButton.chosenEmoji !== "" ? 1.0 : 0.7
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }

                onClicked: emojiDialog.open()
            }

            Popup {
                id: emojiDialog

                objectName: "emojiPopup"
                padding: 0
                margins: 0
                clip: true
                parent: Overlay.overlay
                anchors.centerIn: parent

                background: Rectangle {
                    color: palette.base
                    border.width: Style.normalBorderWidth
                    border.color: palette.dark
                    radius: Style.slightlyRoundedButtonRadius
                }

                EmojiPicker {
                    id: emojiPicker

                    objectName: "emojiPicker"
                    onChosen: function(emoji) {
                        if (root.userStatusSelectorModel)
                            root.userStatusSelectorModel.userStatusEmoji = emoji;
                        emojiDialog.close();
                    }
                }
            }

            TextField {
                id: userStatusMessageTextField

                objectName: "userStatusMessageTextField"
                Layout.fillWidth: true
                placeholderText: qsTr("What is your status?")
                text: root.userStatusSelectorModel ? root.userStatusSelectorModel.userStatusMessage : ""
                selectByMouse: true
                onEditingFinished: {
                    if (root.userStatusSelectorModel)
                        root.userStatusSelectorModel.userStatusMessage = text;
                }
            }
        }

        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

            ListView {
                id: predefinedStatusesList

                objectName: "predefinedStatusesList"
                spacing: 0
                model: root.userStatusSelectorModel ? root.userStatusSelectorModel.predefinedStatuses : []

                delegate: PredefinedStatusButton {
                    required property var modelData

                    objectName: "predefinedStatus_" + modelData.id
                    width: predefinedStatusesList.width
                    leftPadding: 0
                    emojiWidth: fieldButton.width
                    internalSpacing: predefinedStatusesList.spacing + userStatusMessageTextField.leftPadding
                    emoji: modelData.icon
                    statusText: modelData.message
                    clearAtText: root.userStatusSelectorModel ? root.userStatusSelectorModel.clearAtReadable(modelData) : ""
                    onClicked: root.userStatusSelectorModel.setPredefinedStatus(modelData)
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: Style.smallSpacing

            EnforcedPlainTextLabel {
                Layout.fillWidth: true
                text: qsTr("Clear status message after")
                wrapMode: Text.Wrap
                verticalAlignment: Text.AlignVCenter
            }

            ComboBox {
                id: clearComboBox

                objectName: "clearAtComboBox"
                Layout.fillWidth: true
                Layout.minimumWidth: implicitWidth
                model: root.userStatusSelectorModel ? root.userStatusSelectorModel.clearStageTypes : []
                textRole: "display"
                valueRole: "clearStageType"
                displayText: root.userStatusSelectorModel ? root.userStatusSelectorModel.clearAtDisplayString : ""
                onActivated: root.userStatusSelectorModel.setClearAt(currentValue)
            }
        }
    }

    ErrorBox {
        objectName: "userStatusErrorBox"
        Layout.fillWidth: true
        visible: root.userStatusSelectorModel && root.userStatusSelectorModel.errorMessage !== ""
        text: "Error: " + (root.userStatusSelectorModel ? root.userStatusSelectorModel.errorMessage : "")
    }

    RowLayout {
        Layout.fillWidth: true

        Button {
            objectName: "userStatusCancelButton"
            text: qsTr("Cancel")
            onClicked: root.finished()
        }

        Item {
            Layout.fillWidth: true
        }

        Button {
            objectName: "userStatusClearButton"
            text: qsTr("Clear")
            onClicked: root.userStatusSelectorModel.clearUserStatus()
        }

        Button {
            objectName: "userStatusApplyButton"
            text: qsTr("Apply")
            focusPolicy: Qt.StrongFocus
            onClicked: root.userStatusSelectorModel.setUserStatus()
        }
    }
}
