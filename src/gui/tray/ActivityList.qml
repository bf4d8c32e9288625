// The scrolling activity feed: rows in the tray's sorted order, a scroll-to-top button and the
// placeholder of an empty feed.
import QtQuick
import QtQuick.Controls
import Style
import com.brevora.desktopclient as BV

// The button and the placeholder lie over the scroll view, not inside its list.
Item {
    id: controlRoot

    property alias model: sortedActivityList.sourceModel
    readonly property alias count: activityList.count
    property alias atYBeginning: activityList.atYBeginning
    property bool isFileActivityList: false
    property int iconSize: Style.trayListItemIconSize
    property int delegateHorizontalPadding: 0
    property bool scrollingToTop: false

    function scrollToTop() {
        // The list keeps its current row in view, and rows pass under a pointer resting where the
        // button was: a row made current on the way would hold the list back near it.
        activityList.currentIndex = -1;
        scrollingToTop = true;
    }

    signal openFile(string filePath)
    signal activityItemClicked(int index)

    BV.WheelHandler {
        target: scrollView.contentItem
        onWheel: controlRoot.scrollingToTop = false
    }

    ScrollView {
        id: scrollView

        objectName: "activityScrollView"
        anchors.fill: parent
        contentWidth: availableWidth
        padding: 0
        rightPadding: ScrollBar.vertical.width
        focus: false

        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
        ScrollBar.vertical.policy: ScrollBar.AlwaysOn
        ScrollBar.vertical.objectName: "activityScrollBar"
        ScrollBar.vertical.width: Math.max(ScrollBar.vertical.implicitWidth, Style.minimumScrollBarWidth)
        ScrollBar.vertical.minimumSize: Style.minimumScrollBarThumbSize

        ListView {
            id: activityList

            objectName: "activityListView"
            Accessible.role: Accessible.List
            Accessible.name: qsTr("Activity list")

            keyNavigationEnabled: true
            clip: true
            spacing: 0
            currentIndex: -1
            interactive: true
            // Room below the last row for the scroll-to-top button, which would cover its time.
            // Taken from the sizes alone: the button's visibility follows the scroll position,
            // which the margin itself moves.
            bottomMargin: contentHeight > height ? scrollToTopButton.height + 2 * Style.trayHorizontalMargin : 0
            // Error rows come at the top by the hundred during a run: a row scrolled out is kept
            // for the next one instead of being made anew.
            reuseItems: true

            Timer {
                id: scrollToTopTimer

                objectName: "scrollToTopTimer"
                interval: Style.activityListScrollToTopTimerInterval
                running: controlRoot.scrollingToTop
                repeat: true
                onTriggered: {
                    if (!activityList.atYBeginning) {
                        activityList.flick(0, Style.activityListScrollToTopVelocity);
                    } else {
                        // The top the flicks reach is reckoned from the rows made so far, and rows
                        // of other heights made on the way up move it: the first row is put in
                        // its place, or the list could stop short of it.
                        activityList.positionViewAtBeginning();
                        controlRoot.scrollingToTop = false;
                    }
                }
            }

            highlight: Rectangle {
                id: activityHover

                anchors.fill: activityList.currentItem
                color: palette.highlight
                radius: Style.mediumRoundedButtonRadius
                visible: activityList.activeFocus
            }
            highlightFollowsCurrentItem: true
            highlightMoveDuration: 0
            highlightResizeDuration: 0
            highlightRangeMode: ListView.ApplyRange
            preferredHighlightBegin: 0
            preferredHighlightEnd: controlRoot.height

            model: BV.SortedActivityListModel {
                id: sortedActivityList
            }

            delegate: ActivityItem {
                id: activityRow

                objectName: "activityItem" + index
                background: null
                width: activityList.contentItem.width

                isFileActivityList: controlRoot.isFileActivityList
                iconSize: controlRoot.iconSize
                flickable: activityList

                // The focus stays where it is when the row holds it, or a pop-up that is open (a
                // row's menu, which lies in the window's overlay, outside every row): that one
                // would no longer close on Escape.
                function focusIsKept() {
                    for (let item = activityList.Window.activeFocusItem; item; item = item.parent) {
                        if (item === activityRow || (item.parent === activityRow.Overlay.overlay && item.visible))
                            return true;
                    }
                    return false;
                }

                ListView.onPooled: resetForReuse()
                ListView.onReused: relayout()

                onHoveredChanged: {
                    if (!hovered || controlRoot.scrollingToTop)
                        return;
                    // Make the row current without scrolling the list. The list keeps in the
                    // range the highlight, which is still at the row that was current: after a
                    // jump (End, the bar, a fast wheel) that row may lie far off, so the range
                    // spans the whole content, or the list would scroll back towards it.
                    const reach = activityList.contentHeight + activityList.height;
                    activityList.preferredHighlightBegin = -reach;
                    activityList.preferredHighlightEnd = reach + activityList.height;
                    activityList.currentIndex = index;
                    activityList.preferredHighlightBegin = 0;
                    activityList.preferredHighlightEnd = controlRoot.height;
                    // The row's own reply field keeps what the user types: a row that grows
                    // back under the pointer (a refused reply's reason) is hovered again.
                    if (!focusIsKept())
                        forceActiveFocus();
                }
                onClicked: {
                    if (model.isCurrentUserFileActivity && model.openablePath)
                        controlRoot.openFile(model.openablePath);
                    else
                        controlRoot.activityItemClicked(model.activityIndex);
                }
            }
        }
    }

    Button {
        id: scrollToTopButton

        objectName: "scrollToTopButton"
        anchors.bottom: parent.bottom
        anchors.right: parent.right
        anchors.margins: Style.trayHorizontalMargin
        padding: Style.smallSpacing
        visible: !activityList.atYBeginning && activityList.contentHeight > activityList.height
        display: AbstractButton.IconOnly
        icon.source: "image://svgimage-custom-color/chevron-double-up.svg/" + palette.buttonText
        icon.width: Style.activityListButtonIconSize
        icon.height: Style.activityListButtonIconSize
        Accessible.role: Accessible.Button
        Accessible.name: qsTr("Scroll to top")
        onClicked: controlRoot.scrollToTop()
    }

    Column {
        id: placeholderColumn

        objectName: "activityListPlaceholder"
        width: parent.width * 0.8
        anchors.centerIn: parent
        visible: activityList.count === 0
        spacing: Style.standardSpacing

        Image {
            width: parent.width
            fillMode: Image.PreserveAspectFit
            source: "image://svgimage-custom-color/activity.svg/" + palette.windowText
        }

        EnforcedPlainTextLabel {
            objectName: "activityListPlaceholderText"
            width: parent.width
            text: qsTr("No activities yet")
            font.bold: true
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
    }
}
