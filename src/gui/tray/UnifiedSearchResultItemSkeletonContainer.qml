// The loading skeleton of the search results: a section heading and as many rows as fit.
import QtQuick
import QtQuick.Controls
import Style

Column {
    id: root

    property int animationRectangleWidth: Style.trayWindowWidth

    Accessible.role: Accessible.List
    Accessible.name: qsTr("Search results skeleton")

    TextMetrics {
        id: sectionMetrics

        font.pixelSize: Style.unifiedSearchResultTitleFontSize
        text: "Dummy text"
    }

    Item {
        width: root.width
        height: sectionMetrics.height + Style.unifiedSearchResultSectionItemVerticalPadding

        Rectangle {
            x: Style.unifiedSearchResultSectionItemLeftPadding
            y: Style.unifiedSearchResultSectionItemVerticalPadding / 2
            width: sectionMetrics.width
            height: sectionMetrics.height
            radius: Style.veryRoundedButtonRadius
            color: palette.light
            clip: true

            UnifiedSearchResultItemSkeletonGradientRectangle {
                width: root.animationRectangleWidth
                height: parent.height
            }
        }
    }

    Repeater {
        model: Math.ceil(root.height / Style.trayWindowHeaderHeight)

        UnifiedSearchResultItemSkeleton {
            width: root.width
            height: Style.trayWindowHeaderHeight
            animationRectangleWidth: root.animationRectangleWidth
        }
    }
}
