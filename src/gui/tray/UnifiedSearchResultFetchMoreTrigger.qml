// The row that loads a provider's next page, with a busy indicator while the page is on its way.
import QtQuick
import QtQuick.Controls
import Style

Column {
    id: root

    property bool isFetchMoreInProgress: false
    property bool isWithinViewPort: false
    property int fontSize: Style.unifiedSearchResultTitleFontSize
    property color textColor: palette.dark

    Accessible.role: Accessible.ListItem
    Accessible.name: loadMoreLabel.text
    Accessible.onPressAction: root.parent.clicked()

    EnforcedPlainTextLabel {
        id: loadMoreLabel

        objectName: "unifiedSearchLoadMoreLabel"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: Style.trayHorizontalMargin
        anchors.rightMargin: Style.trayHorizontalMargin
        height: root.height
        text: qsTr("Load more results")
        font.pixelSize: root.fontSize
        color: root.textColor
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        visible: !root.isFetchMoreInProgress
    }

    BVBusyIndicator {
        objectName: "unifiedSearchLoadMoreBusyIndicator"
        anchors.horizontalCenter: parent.horizontalCenter
        width: root.height * 0.70
        height: root.height * 0.70
        y: (root.height - height) / 2
        visible: root.isFetchMoreInProgress && root.isWithinViewPort
        running: visible
    }
}
