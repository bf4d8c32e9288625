// The face of one search result: its image (a thumbnail, an icon or the provider's placeholder)
// and its title and subline on one line each.
import QtQuick
import QtQuick.Controls
import Qt5Compat.GraphicalEffects
import Style

Row {
    id: root

    property string title: ""
    property string subline: ""
    property string icons: ""
    property string iconPlaceholder: ""
    property bool iconsIsThumbnail: false
    property bool isRounded: false

    property int iconWidth: iconsIsThumbnail && icons !== "" ? Style.unifiedSearchResultIconWidth
                                                             : Style.unifiedSearchResultSmallIconWidth
    property int titleFontSize: Style.unifiedSearchResultTitleFontSize
    property int sublineFontSize: Style.unifiedSearchResultSublineFontSize
    property color titleColor: palette.buttonText
    property color sublineColor: palette.dark

    // Every run of line breaks shows as one space.
    function oneLine(text) {
        return text.replace(/[\r\n]+/g, " ");
    }

    spacing: Style.trayHorizontalMargin

    Accessible.role: Accessible.ListItem
    Accessible.name: title
    Accessible.onPressAction: root.parent.clicked()

    Item {
        id: iconBox

        readonly property real sizeGap: Style.trayListItemIconSize - root.iconWidth

        width: root.iconWidth + sizeGap * (0.5 - Style.thumbnailImageSizeReduction) + Style.trayHorizontalMargin
            + sizeGap * (0.5 + Style.thumbnailImageSizeReduction)
        height: parent.height

        Item {
            id: iconArea

            x: Style.trayHorizontalMargin + iconBox.sizeGap * (0.5 - Style.thumbnailImageSizeReduction)
            anchors.verticalCenter: parent.verticalCenter
            width: root.iconWidth
            height: root.iconWidth

            Image {
                id: thumbnail

                objectName: "unifiedSearchResultImage"
                anchors.fill: parent
                visible: false
                source: root.icons !== "" ? "image://tray-image-provider/" + root.icons : ""
                asynchronous: true
                cache: true
                sourceSize: Qt.size(width, height)
            }

            OpacityMask {
                anchors.fill: thumbnail
                source: thumbnail
                visible: root.icons !== ""
                maskSource: Rectangle {
                    width: thumbnail.width
                    height: thumbnail.height
                    radius: root.isRounded ? width / 2 : 3
                }
            }

            Image {
                objectName: "unifiedSearchResultPlaceholder"
                anchors.fill: parent
                visible: root.iconPlaceholder !== "" && root.icons === ""
                source: root.iconPlaceholder !== "" ? "image://tray-image-provider/" + root.iconPlaceholder : ""
                cache: true
                sourceSize: Qt.size(root.iconWidth, root.iconWidth)
            }
        }
    }

    ListItemLineAndSubline {
        objectName: "unifiedSearchResultText"
        anchors.verticalCenter: parent.verticalCenter
        width: root.width - iconBox.width - root.spacing - Style.trayHorizontalMargin
        spacing: Style.standardSpacing
        lineText: root.oneLine(root.title)
        sublineText: root.oneLine(root.subline)
        titleFontSize: root.titleFontSize
        sublineFontSize: root.sublineFontSize
    }
}
