// The recipient search field with its suggestion pop-up over a ShareeModel.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.brevora.desktopclient
import com.brevora.desktopclient as BV
import "../tray"

TextField {
    id: root

    signal shareeSelected(var sharee)

    property var accountState: ({})
    property bool shareItemIsFolder: false
    property var shareeBlocklist: ({})
    property bool isShareeFetchOngoing: shareeModel.fetchOngoing
    property ShareeModel shareeModel: ShareeModel {
        accountState: root.accountState
        shareItemIsFolder: root.shareItemIsFolder
        searchString: root.text
        shareeBlocklist: root.shareeBlocklist
    }

    readonly property int horizontalPaddingOffset: Style.trayHorizontalMargin
    readonly property color placeholderColor: palette.placeholderText
    readonly property double iconsScaleFactor: 0.6

    function showOrHideSuggestionList() {
        if (!root.activeFocus && !shareeListView.activeFocus)
            return;
        if (shareeListView.count > 0)
            suggestionsPopup.open();
        else
            suggestionsPopup.close();
    }

    function choose(index) {
        const row = shareeListView.itemAtIndex(index);
        if (!row)
            return;
        if (row.shareeType === BV.sharee.LookupServerSearch) {
            shareeListView.currentIndex = -1;
            root.shareeModel.searchGlobally();
            return;
        }
        root.shareeSelected(row.shareeObject);
        suggestionsPopup.close();
        root.clear();
    }

    placeholderText: enabled ? qsTr("Search for users or groups…") : qsTr("Sharing is not available for this folder")
    placeholderTextColor: placeholderColor
    verticalAlignment: Qt.AlignVCenter
    implicitHeight: Math.max(Style.talkReplyTextFieldPreferredHeight, contentHeight)
    leftPadding: searchIcon.width + searchIcon.anchors.leftMargin + horizontalPaddingOffset
    rightPadding: clearTextButton.width + clearTextButton.anchors.rightMargin + horizontalPaddingOffset

    onActiveFocusChanged: showOrHideSuggestionList()
    onTextChanged: showOrHideSuggestionList()

    Keys.onPressed: event => {
        if (suggestionsPopup.visible) {
            if (event.key === Qt.Key_Escape) {
                suggestionsPopup.close();
                shareeListView.currentIndex = -1;
                event.accepted = true;
            } else if (event.key === Qt.Key_Up) {
                shareeListView.decrementCurrentIndex();
                event.accepted = true;
            } else if (event.key === Qt.Key_Down) {
                shareeListView.incrementCurrentIndex();
                event.accepted = true;
            } else if (event.key === Qt.Key_Enter || event.key === Qt.Key_Return) {
                if (shareeListView.currentIndex > -1) {
                    root.choose(shareeListView.currentIndex);
                    event.accepted = true;
                }
            }
        } else if (event.key === Qt.Key_Down && shareeListView.count > 0) {
            suggestionsPopup.open();
            event.accepted = true;
        }
    }

    Image {
        id: searchIcon

        anchors {
            top: root.top
            left: root.left
            bottom: root.bottom
            margins: 4
            leftMargin: root.horizontalPaddingOffset
        }
        width: height
        visible: !root.shareeModel.fetchOngoing
        smooth: true
        fillMode: Image.PreserveAspectFit
        source: "image://svgimage-custom-color/search.svg/" + root.placeholderColor
        sourceSize: Qt.size(parent.height * root.iconsScaleFactor, parent.height * root.iconsScaleFactor)
    }

    BVBusyIndicator {
        anchors.fill: searchIcon
        visible: root.shareeModel.fetchOngoing
        running: visible
        color: root.placeholderColor
    }

    Image {
        id: clearTextButton

        objectName: "shareeSearchClearButton"
        anchors {
            top: root.top
            right: root.right
            bottom: root.bottom
            margins: 4
            rightMargin: root.horizontalPaddingOffset
        }
        width: height
        visible: root.text !== ""
        smooth: true
        fillMode: Image.PreserveAspectFit
        source: "image://svgimage-custom-color/close.svg/" + root.placeholderColor
        sourceSize: Qt.size(parent.height * root.iconsScaleFactor, parent.height * root.iconsScaleFactor)

        MouseArea {
            anchors.fill: parent
            onClicked: root.clear()
        }
    }

    Popup {
        id: suggestionsPopup

        objectName: "shareeSuggestionsPopup"
        y: root.height
        width: root.width
        height: Math.min(shareeListView.contentHeight + topPadding + bottomPadding, root.Window.height - y - root.mapToItem(null, 0, 0).y - bottomPadding * 2)

        contentItem: ScrollView {
            id: suggestionsScrollView

            clip: true
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
            ScrollBar.vertical.policy: shareeListView.contentHeight > suggestionsScrollView.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff

            ListView {
                id: shareeListView

                objectName: "shareeListView"
                currentIndex: -1
                highlightFollowsCurrentItem: true
                highlightMoveDuration: 0
                highlightResizeDuration: 0
                highlightRangeMode: ListView.ApplyRange
                preferredHighlightBegin: 0
                preferredHighlightEnd: suggestionsScrollView.height
                onCountChanged: root.showOrHideSuggestionList()
                model: root.shareeModel

                delegate: ShareeDelegate {
                    id: shareeDelegate

                    readonly property var shareeObject: model.sharee
                    readonly property int shareeType: model.type

                    width: shareeListView.width
                    enabled: model.type !== BV.sharee.LookupServerSearchResults
                    hoverEnabled: model.type !== BV.sharee.LookupServerSearchResults
                    highlighted: ListView.isCurrentItem
                    onHoveredChanged: {
                        if (hovered)
                            shareeListView.currentIndex = index;
                    }
                    onClicked: root.choose(index)
                }
            }
        }
    }
}
