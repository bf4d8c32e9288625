// The shape of one result row while results load; its sweeps line up with the other rows'.
import QtQuick
import QtQuick.Controls
import Qt5Compat.GraphicalEffects
import Style

Row {
    id: root

    property int iconWidth: Style.unifiedSearchResultIconWidth
    property int titleFontSize: Style.unifiedSearchResultTitleFontSize
    property int sublineFontSize: Style.unifiedSearchResultSublineFontSize
    property color baseGradientColor: palette.light
    property int animationRectangleWidth: Style.trayWindowWidth

    height: Style.trayWindowHeaderHeight
    spacing: Style.trayHorizontalMargin

    Accessible.role: Accessible.ListItem
    Accessible.name: qsTr("Search result skeleton.")

    Item {
        id: iconBox

        readonly property real sizeGap: Style.trayListItemIconSize - root.iconWidth

        width: root.iconWidth + Style.trayHorizontalMargin + sizeGap
        height: parent.height

        Rectangle {
            id: iconShape

            x: Style.trayHorizontalMargin + iconBox.sizeGap * (0.5 - Style.thumbnailImageSizeReduction)
            anchors.verticalCenter: parent.verticalCenter
            width: root.iconWidth
            height: root.iconWidth
            radius: 100
            color: root.baseGradientColor
            clip: true

            // Placed at the row's left edge, so that all shapes sweep as one band.
            Item {
                x: -iconShape.x
                height: parent.height

                UnifiedSearchResultItemSkeletonGradientRectangle {
                    width: root.animationRectangleWidth
                    height: parent.height
                }
            }
        }
    }

    Column {
        anchors.verticalCenter: parent.verticalCenter
        width: root.width - iconBox.width - root.spacing - Style.trayHorizontalMargin
        spacing: Style.standardSpacing

        Repeater {
            model: [root.titleFontSize, root.sublineFontSize]

            Rectangle {
                id: bar

                required property int modelData

                width: parent.width
                height: modelData
                radius: Style.veryRoundedButtonRadius
                color: root.baseGradientColor
                clip: true

                Item {
                    x: -(iconBox.width + root.spacing)
                    height: parent.height

                    UnifiedSearchResultItemSkeletonGradientRectangle {
                        width: root.animationRectangleWidth
                        height: parent.height
                    }
                }
            }
        }
    }
}
