// The unified search field: a search icon, or a busy indicator while searching, and a clear
// icon while it holds text.
import QtQuick
import QtQuick.Controls
import Style

TextField {
    id: root

    property bool isSearchInProgress: false
    // Focus that a click or the program gave, not one that Tab passed through.
    readonly property bool activateSearchFocus: activeFocus && focusReason !== Qt.TabFocusReason
        && focusReason !== Qt.BacktabFocusReason

    readonly property color textFieldIconsColor: palette.placeholderText
    readonly property int iconInset: Style.smallSpacing
    readonly property int leadingControlWidth: isSearchInProgress ? busyIndicator.width : searchIcon.width
    readonly property int trailingControlWidth: clearIcon.visible ? clearIcon.width : 0

    signal clearText()

    placeholderText: qsTr("Search files, messages, events …")
    selectByMouse: true
    verticalAlignment: Qt.AlignVCenter
    leftPadding: iconInset + leadingControlWidth + Style.smallSpacing
    rightPadding: iconInset + trailingControlWidth + Style.smallSpacing
    topPadding: topInset
    bottomPadding: bottomInset

    Keys.onEscapePressed: root.focus = false

    Image {
        id: searchIcon

        objectName: "unifiedSearchSearchIcon"
        anchors.left: parent.left
        anchors.leftMargin: root.iconInset
        anchors.top: parent.top
        anchors.topMargin: Style.extraSmallSpacing
        anchors.bottom: parent.bottom
        anchors.bottomMargin: Style.extraSmallSpacing
        width: height
        visible: !root.isSearchInProgress
        source: "image://svgimage-custom-color/search.svg/" + root.textFieldIconsColor
        sourceSize: Qt.size(width, height)
        fillMode: Image.PreserveAspectFit
        smooth: true
        mipmap: true
    }

    BVBusyIndicator {
        id: busyIndicator

        objectName: "unifiedSearchBusyIndicator"
        anchors.left: parent.left
        anchors.leftMargin: root.iconInset
        anchors.top: parent.top
        anchors.topMargin: Style.extraSmallSpacing
        anchors.bottom: parent.bottom
        anchors.bottomMargin: Style.extraSmallSpacing
        width: height
        color: root.textFieldIconsColor
        visible: root.isSearchInProgress
        running: visible
    }

    Image {
        id: clearIcon

        objectName: "unifiedSearchClearIcon"
        anchors.right: parent.right
        anchors.rightMargin: root.iconInset
        anchors.top: parent.top
        anchors.topMargin: Style.extraSmallSpacing
        anchors.bottom: parent.bottom
        anchors.bottomMargin: Style.extraSmallSpacing
        width: height
        visible: root.text.length > 0
        source: "image://svgimage-custom-color/clear.svg/" + root.textFieldIconsColor
        sourceSize: Qt.size(width, height)
        fillMode: Image.PreserveAspectFit
        smooth: true
        mipmap: true

        MouseArea {
            objectName: "unifiedSearchClearArea"
            anchors.fill: parent
            onClicked: root.clearText()
        }
    }
}
