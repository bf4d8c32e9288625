// One row of the search results: a result, or the row that loads a provider's next page.
import QtQuick
import QtQuick.Controls
import Style
import com.brevora.desktopclient

MouseArea {
    id: root

    // The row's roles; a reused delegate is handed the new row's.
    required property string providerId
    required property string typeAsString
    required property string resultTitle
    required property string subline
    required property string darkIcons
    required property string lightIcons
    required property bool darkIconsIsThumbnail
    required property bool lightIconsIsThumbnail
    required property string darkImagePlaceholder
    required property string lightImagePlaceholder
    required property bool isRounded
    required property url resourceUrlRole

    property string currentFetchMoreInProgressProviderId: ""
    readonly property bool isFetchMoreTrigger: typeAsString === "FetchMoreTrigger"
    property bool isFetchMoreInProgress: currentFetchMoreInProgressProviderId === providerId
    property bool isSearchInProgress: false
    // Set while the list keeps this delegate in its pool.
    property bool isPooled: false

    property var fetchMoreTriggerClicked: function(providerId) {}
    property var resultClicked: function(providerId, resourceUrl) {}

    enabled: !isSearchInProgress
    hoverEnabled: enabled
    height: Style.unifiedSearchItemHeight

    // Titles and sublines come from the server.
    PlainTextToolTip {
        visible: root.containsMouse
        text: root.isFetchMoreTrigger ? qsTr("Load more results") : root.resultTitle + "\n\n" + root.subline
        delay: Qt.styleHints.mousePressAndHoldInterval
    }

    Rectangle {
        anchors.fill: parent
        color: root.containsMouse ? palette.highlight : "transparent"
    }

    Loader {
        anchors.fill: parent
        active: !root.isFetchMoreTrigger
        sourceComponent: UnifiedSearchResultItem {
            objectName: "unifiedSearchResultItem"
            anchors.fill: parent
            title: root.resultTitle
            subline: root.subline
            icons: Style.darkMode ? root.darkIcons : root.lightIcons
            iconsIsThumbnail: Style.darkMode ? root.darkIconsIsThumbnail : root.lightIconsIsThumbnail
            iconPlaceholder: Style.darkMode ? root.darkImagePlaceholder : root.lightImagePlaceholder
            isRounded: root.isRounded && iconsIsThumbnail
        }
    }

    Loader {
        anchors.fill: parent
        active: root.isFetchMoreTrigger
        sourceComponent: UnifiedSearchResultFetchMoreTrigger {
            objectName: "unifiedSearchFetchMoreTrigger"
            anchors.fill: parent
            isFetchMoreInProgress: root.isFetchMoreInProgress
            isWithinViewPort: !root.isPooled
        }
    }

    onClicked: {
        if (isFetchMoreTrigger)
            fetchMoreTriggerClicked(providerId);
        else
            resultClicked(providerId, resourceUrlRole);
    }
}
