// The emoji picker: a row of categories, the recently used first, over a grid of the current
// category's emoji.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.brevora.desktopclient as BV

ColumnLayout {
    id: root

    signal chosen(string emoji)

    spacing: 0

    FontMetrics {
        id: metrics
    }

    BV.EmojiModel {
        id: emojiModel
    }

    ListView {
        id: headerLayout

        objectName: "emojiCategories"
        Layout.fillWidth: true
        Layout.margins: 1
        // As wide as its content: every category, each 2 h wide.
        implicitWidth: count * metrics.height * 2
        implicitHeight: metrics.height * 2
        orientation: ListView.Horizontal
        model: emojiModel.emojiCategoriesModel

        delegate: ItemDelegate {
            id: headerDelegate

            objectName: "emojiCategory_" + label
            width: metrics.height * 2
            height: headerLayout.height

            background: Rectangle {
                color: palette.highlight
                radius: Style.slightlyRoundedButtonRadius
                visible: headerDelegate.ListView.isCurrentItem || headerDelegate.highlighted
                    || headerDelegate.checked || headerDelegate.down || headerDelegate.hovered
            }

            contentItem: EnforcedPlainTextLabel {
                text: emoji
                font.family: Style.emojiFontFamily
                font.pointSize: Style.defaultFontPtSize + 2
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }

            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: Style.thickBorderWidth
                visible: headerDelegate.ListView.isCurrentItem
                color: palette.dark
            }

            onClicked: {
                headerLayout.currentIndex = index;
                emojiModel.setCategory(label);
            }
        }
    }

    Rectangle {
        Layout.fillWidth: true
        height: Style.normalBorderWidth
        color: palette.dark
    }

    ScrollView {
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.preferredHeight: metrics.height * 8
        Layout.margins: Style.normalBorderWidth
        clip: true
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        GridView {
            id: emojiView

            objectName: "emojiGrid"
            cellWidth: metrics.height * 2
            cellHeight: metrics.height * 2
            boundsBehavior: Flickable.DragOverBounds
            model: emojiModel.model

            delegate: ItemDelegate {
                id: emojiDelegate

                objectName: "emojiCell"
                width: metrics.height * 2
                height: metrics.height * 2

                background: Rectangle {
                    color: palette.highlight
                    radius: Style.slightlyRoundedButtonRadius
                    visible: emojiDelegate.GridView.isCurrentItem || emojiDelegate.highlighted
                        || emojiDelegate.checked || emojiDelegate.down || emojiDelegate.hovered
                }

                contentItem: EnforcedPlainTextLabel {
                    text: modelData === undefined ? "" : modelData.unicode
                    font.family: Style.emojiFontFamily
                    font.pointSize: Style.defaultFontPtSize + 4
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }

                ToolTip.visible: hovered && modelData !== undefined
                ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
                ToolTip.text: modelData === undefined ? "" : modelData.shortname

                onClicked: {
                    root.chosen(modelData.unicode);
                    emojiModel.emojiUsed(modelData);
                }
            }

            EnforcedPlainTextLabel {
                objectName: "noRecentEmojis"
                anchors.centerIn: parent
                width: parent.width * 0.8
                text: qsTr("No recent emojis")
                font.bold: true
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                visible: emojiView.count === 0
            }
        }
    }
}
