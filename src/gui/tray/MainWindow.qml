// The tray window: header, sync-error banner, assistant panel, sync status and activity feed,
// with the user-status and file-details drawers.
import QtQuick
import QtQuick.Window
import QtQuick.Controls
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import "../"
import "../filedetails/"
import Style
import com.brevora.desktopclient
import com.brevora.desktopclient as BV

ApplicationWindow {
    id: trayWindow

    objectName: "trayWindow"
    title: Systray.windowTitle
    // An ordinary window is square.
    width: Systray.useNormalWindow ? Style.trayWindowHeight : Style.trayWindowWidth
    height: Style.trayWindowHeight
    flags: Systray.useNormalWindow ? Qt.Window : Qt.Dialog | Qt.FramelessWindowHint
    color: "transparent"

    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    readonly property int maxMenuHeight: Style.trayWindowHeight - Style.trayWindowHeaderHeight - 2 * Style.trayWindowBorderWidth
    readonly property var currentUser: UserModel.currentUser
    readonly property var searchModel: currentUser ? currentUser.unifiedSearchResultsListModel : null

    Component.onCompleted: Systray.forceWindowInit(trayWindow)

    // Clicking elsewhere closes a pop-up window; an ordinary window stays open.
    onActiveChanged: {
        if (!Systray.useNormalWindow && !active) {
            hide();
            Systray.isOpen = false;
        }
    }
    onClosing: Systray.isOpen = false

    onVisibleChanged: {
        trayWindowHeader.currentAccountHeaderButton.userLineInstantiator.active = false;
        trayWindowHeader.currentAccountHeaderButton.userLineInstantiator.active = true;
        syncStatus.model.load();
    }

    function openUserStatusDrawer(index, mode) {
        console.info("About to show dialog for user with index " + index);
        userStatusDrawer.userIndex = index;
        userStatusDrawer.mode = mode === undefined ? userStatusDrawer.setStatusMode : mode;
        userStatusDrawer.open();
    }
    function openUserStatusMessageDrawer(index) {
        openUserStatusDrawer(index, userStatusDrawer.statusMessageMode);
    }
    function openFileDetails(accountState, localPath, page) {
        console.info("About to show file details view in tray for " + localPath);
        fileDetailsDrawer.accountState = accountState;
        fileDetailsDrawer.localPath = localPath;
        fileDetailsDrawer.pageToShow = page === undefined ? Systray.FileDetailsPage.Activity : page;
        // An open view is not loaded again: tell it the page asked for now.
        if (fileDetailsDrawer.opened)
            Systray.showFileDetailsPage(localPath, fileDetailsDrawer.pageToShow);
        else
            fileDetailsDrawer.open();
    }

    Connections {
        target: UserModel
        function onCurrentUserChanged() {
            trayWindowHeader.currentAccountHeaderButton.accountMenu.close();
            syncStatus.model.load();
        }
    }

    Connections {
        target: Systray
        function onIsOpenChanged() {
            userStatusDrawer.close();
            fileDetailsDrawer.close();
            if (Systray.isOpen) {
                trayWindowHeader.currentAccountHeaderButton.accountMenu.close();
                trayWindowHeader.appsMenu.close();
                trayWindowHeader.openLocalFolderButton.closeMenu();
                UserModel.refreshSyncErrorUsers();
            }
        }
        function onShowErrorMessageDialog(error) {
            errorMessageDialog.createObject(trayWindow, {"text": error});
        }
        function onShowFileDetails(accountState, localPath, fileDetailsPage) {
            trayWindow.openFileDetails(accountState, localPath, fileDetailsPage);
        }
    }

    // Not the platform's message box, which would render the server's names in it as markup.
    Component {
        id: errorMessageDialog

        ErrorMessageDialog {}
    }

    background: Rectangle {
        objectName: "trayWindowBackground"
        radius: Systray.useNormalWindow || !Systray.windowsTranslucent ? 0 : Style.trayWindowRadius
        border.width: Style.trayWindowBorderWidth
        border.color: palette.dark
        color: palette.window
    }

    Drawer {
        id: userStatusDrawer

        objectName: "userStatusDrawer"
        readonly property string setStatusMode: "setStatus"
        readonly property string statusMessageMode: "statusMessage"
        property int userIndex: 0
        property string mode: setStatusMode

        width: parent.width
        height: parent.height - Style.trayDrawerMargin
        edge: Qt.BottomEdge
        modal: true
        visible: false
        padding: 0
        background: Rectangle {
            radius: Systray.useNormalWindow || !Systray.windowsTranslucent ? 0 : Style.trayWindowRadius
            border.width: Style.trayWindowBorderWidth
            border.color: palette.dark
            color: Style.colorWithoutTransparency(palette.base)
        }

        Loader {
            anchors.fill: parent
            active: userStatusDrawer.visible
            sourceComponent: UserStatusSelectorPage {
                userIndex: userStatusDrawer.userIndex
                mode: userStatusDrawer.mode
                onFinished: userStatusDrawer.close()
            }
        }
    }

    Drawer {
        id: fileDetailsDrawer

        objectName: "fileDetailsDrawer"
        property var accountState: null
        property string localPath: ""
        property int pageToShow: Systray.FileDetailsPage.Activity

        width: parent.width - Style.trayDrawerMargin
        height: parent.height
        edge: Qt.RightEdge
        modal: true
        visible: false
        clip: true
        padding: 0
        background: Rectangle {
            radius: Systray.useNormalWindow || !Systray.windowsTranslucent ? 0 : Style.trayWindowRadius
            border.width: Style.trayWindowBorderWidth
            border.color: palette.dark
            color: Style.colorWithoutTransparency(palette.base)
        }

        Loader {
            id: fileDetailsContents

            objectName: "fileDetailsLoader"
            anchors.fill: parent
            active: fileDetailsDrawer.visible
            onActiveChanged: {
                if (active)
                    Systray.showFileDetailsPage(fileDetailsDrawer.localPath, fileDetailsDrawer.pageToShow);
            }
            sourceComponent: FileDetailsView {
                objectName: "fileDetailsView"
                backgroundsVisible: false
                accentColor: Style.accentColor
                accountState: fileDetailsDrawer.accountState
                localPath: fileDetailsDrawer.localPath
                showCloseButton: true
                onCloseButtonClicked: fileDetailsDrawer.close()
            }
        }
    }

    Item {
        id: trayWindowMainItem

        objectName: "trayWindowMainItem"
        property bool showAssistantPanel: false
        readonly property bool isAssistantActive: assistantConversationLoader.status === Loader.Ready
        readonly property bool isUnifiedSearchActive: unifiedSearchResultsListViewSkeletonLoader.active
            || unifiedSearchResultNothingFound.visible || unifiedSearchResultsErrorLabel.visible
            || unifiedSearchResults.visible || trayWindowUnifiedSearchInputContainer.activateSearchFocus

        anchors.fill: parent
        anchors.margins: Style.trayWindowBorderWidth
        clip: true

        Accessible.role: Accessible.Grouping
        Accessible.name: qsTr("Main content")

        layer.enabled: true
        layer.effect: OpacityMask {
            maskSource: Rectangle {
                width: trayWindowMainItem.width
                height: trayWindowMainItem.height
                radius: Systray.useNormalWindow || !Systray.windowsTranslucent ? 0 : Style.trayWindowRadius
            }
        }

        Rectangle {
            anchors.fill: parent
            radius: Systray.useNormalWindow || !Systray.windowsTranslucent ? 0 : Style.trayWindowRadius
            color: Style.colorWithoutTransparency(palette.base)
        }

        MouseArea {
            anchors.fill: parent
            onClicked: forceActiveFocus()
        }

        TrayWindowHeader {
            id: trayWindowHeader

            objectName: "trayWindowHeader"
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            height: Style.trayWindowHeaderHeight

            onFeaturedAppButtonClicked: {
                if (trayWindow.currentUser && trayWindow.currentUser.isAssistantEnabled) {
                    trayWindowMainItem.showAssistantPanel = !trayWindowMainItem.showAssistantPanel;
                    if (trayWindowMainItem.showAssistantPanel)
                        assistantQuestionInput.forceActiveFocus();
                } else {
                    UserModel.openCurrentAccountFeaturedApp();
                }
            }
        }

        Button {
            id: syncErrorBanner

            objectName: "syncErrorBanner"
            readonly property string bannerText: UserModel.syncErrorUserCount <= 1
                ? qsTr("Issue with account %1").arg(UserModel.firstSyncErrorUser ? UserModel.firstSyncErrorUser.name : "")
                : qsTr("Issues with several accounts")

            anchors.top: trayWindowHeader.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.topMargin: Style.trayHorizontalMargin
            anchors.leftMargin: Style.trayHorizontalMargin
            anchors.rightMargin: Style.trayHorizontalMargin
            visible: UserModel.hasSyncErrors
                && !(UserModel.syncErrorUserCount === 1 && UserModel.firstSyncErrorUserId === UserModel.currentUserId)
                && !trayWindowMainItem.isAssistantActive
            height: visible ? implicitHeight : 0

            Accessible.name: bannerText

            background: Rectangle {
                radius: Style.slightlyRoundedButtonRadius
                color: Qt.rgba(Style.errorBoxBackgroundColor.r, Style.errorBoxBackgroundColor.g, Style.errorBoxBackgroundColor.b, 0.2)
                border.width: Style.normalBorderWidth
                border.color: Qt.rgba(Style.errorBoxBackgroundColor.r, Style.errorBoxBackgroundColor.g, Style.errorBoxBackgroundColor.b, 0.6)
            }

            contentItem: EnforcedPlainTextLabel {
                objectName: "syncErrorBannerText"
                text: syncErrorBanner.bannerText
                font.bold: true
                font.pixelSize: Style.topLinePixelSize
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                topPadding: 4
                bottomPadding: 4
                leftPadding: Style.trayHorizontalMargin
                rightPadding: Style.trayHorizontalMargin
            }

            onClicked: {
                if (UserModel.firstSyncErrorUserId >= 0)
                    UserModel.currentUserId = UserModel.firstSyncErrorUserId;
            }
        }

        UnifiedSearchInputContainer {
            id: trayWindowUnifiedSearchInputContainer

            objectName: "unifiedSearchInput"
            anchors.top: syncErrorBanner.visible ? syncErrorBanner.bottom : trayWindowHeader.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            // The tray keeps the search field hidden: no height, never the search focus.
            visible: false
            height: 0
            enabled: false

            text: trayWindow.searchModel ? trayWindow.searchModel.searchTerm : ""
            readOnly: !(trayWindow.currentUser && trayWindow.currentUser.isConnected)
                || (trayWindow.searchModel !== null && trayWindow.searchModel.currentFetchMoreInProgressProviderId !== "")
            isSearchInProgress: trayWindow.searchModel ? trayWindow.searchModel.isSearchInProgress : false
            onTextEdited: {
                if (trayWindow.searchModel)
                    trayWindow.searchModel.searchTerm = text;
            }
            onClearText: {
                if (trayWindow.searchModel)
                    trayWindow.searchModel.searchTerm = "";
            }
        }

        Dialog {
            id: assistantResetDialog

            objectName: "assistantResetDialog"
            anchors.centerIn: parent
            modal: true
            header: null
            footer: null
            padding: 6

            background: Rectangle {
                color: palette.base
                border.width: 1
                border.color: "#808080"
                radius: 10
                layer.enabled: true
                layer.effect: DropShadow {
                    horizontalOffset: 4
                    verticalOffset: 4
                    radius: 10
                    samples: 16
                    color: "#80000000"
                }
            }

            contentItem: ColumnLayout {
                Label {
                    text: qsTr("Start new conversation?")
                    font.bold: true
                }
                Label {
                    Layout.fillWidth: true
                    Layout.topMargin: 10
                    Layout.bottomMargin: 10
                    text: qsTr("This will clear the existing conversation.")
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignLeft
                }
                RowLayout {
                    Layout.alignment: Qt.AlignRight
                    spacing: 6
                    LayoutMirroring.enabled: true

                    Button {
                        objectName: "assistantResetConfirmButton"
                        text: qsTr("New conversation")
                        onClicked: {
                            assistantResetDialog.close();
                            trayWindowMainItem.resetAssistantConversation();
                        }
                    }
                    Button {
                        objectName: "assistantResetCancelButton"
                        text: qsTr("Cancel")
                        onClicked: assistantResetDialog.close()
                    }
                }
            }
        }

        function submitAssistantQuestion() {
            const question = assistantQuestionInput.text.trim();
            if (question.length === 0 || !trayWindow.currentUser)
                return;
            trayWindow.currentUser.submitAssistantQuestion(question);
            assistantQuestionInput.clear();
        }
        function resetAssistantConversation() {
            if (trayWindow.currentUser)
                trayWindow.currentUser.clearAssistantResponse();
            assistantQuestionInput.clear();
            assistantQuestionInput.forceActiveFocus();
        }

        Connections {
            target: trayWindow.currentUser
            ignoreUnknownSignals: true
            function onAssistantStateChanged() {
                if (!trayWindow.currentUser.isAssistantEnabled)
                    trayWindowMainItem.showAssistantPanel = false;
            }
        }

        RowLayout {
            id: assistantInputRow

            objectName: "assistantInputRow"
            visible: trayWindowMainItem.showAssistantPanel
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: Style.trayHorizontalMargin
            spacing: Style.extraSmallSpacing

            TextField {
                id: assistantQuestionInput

                objectName: "assistantQuestionInput"
                Layout.fillWidth: true
                Layout.leftMargin: Style.trayHorizontalMargin
                placeholderText: qsTr("Ask Assistant…")
                enabled: trayWindow.currentUser !== null && trayWindow.currentUser.isConnected
                    && !trayWindow.currentUser.assistantRequestInProgress
                leftPadding: 8
                rightPadding: 8
                topPadding: 10
                bottomPadding: 10
                onAccepted: trayWindowMainItem.submitAssistantQuestion()
            }

            Button {
                objectName: "assistantSendButton"
                Layout.preferredWidth: assistantQuestionInput.height
                Layout.preferredHeight: assistantQuestionInput.height
                display: AbstractButton.IconOnly
                enabled: assistantQuestionInput.enabled && assistantQuestionInput.text.trim().length > 0
                icon.source: "image://svgimage-custom-color/send.svg/" + palette.windowText
                icon.width: Math.round(assistantQuestionInput.height / 2)
                icon.height: Math.round(assistantQuestionInput.height / 2)
                Accessible.name: qsTr("Send assistant question")
                onClicked: trayWindowMainItem.submitAssistantQuestion()
            }

            Button {
                objectName: "assistantNewChatButton"
                Layout.preferredWidth: assistantQuestionInput.height
                Layout.preferredHeight: assistantQuestionInput.height
                Layout.rightMargin: Style.trayHorizontalMargin
                display: AbstractButton.IconOnly
                icon.source: "image://svgimage-custom-color/add.svg/" + palette.windowText
                icon.width: Math.round(assistantQuestionInput.height / 2)
                icon.height: Math.round(assistantQuestionInput.height / 2)
                Accessible.name: qsTr("Start a new assistant chat")
                onClicked: assistantResetDialog.open()
            }
        }

        Loader {
            id: assistantConversationLoader

            objectName: "assistantConversationLoader"
            active: trayWindow.currentUser !== null && trayWindow.currentUser.isAssistantEnabled
                && trayWindowMainItem.showAssistantPanel
            anchors.top: trayWindowHeader.bottom
            anchors.topMargin: Style.trayHorizontalMargin
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: assistantInputRow.top
            clip: true

            sourceComponent: ColumnLayout {
                spacing: Style.smallSpacing

                ScrollView {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    visible: assistantMessagesView.count > 0
                    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
                    ScrollBar.vertical.policy: ScrollBar.AsNeeded

                    ListView {
                        id: assistantMessagesView

                        objectName: "assistantMessagesView"
                        spacing: Style.standardSpacing
                        model: trayWindow.currentUser ? trayWindow.currentUser.assistantMessages : []
                        onCountChanged: positionViewAtEnd()

                        delegate: Item {
                            readonly property bool fromAssistant: modelData.role === "assistant"
                            width: assistantMessagesView.width
                            height: bubble.height

                            Rectangle {
                                id: bubble

                                anchors.left: parent.fromAssistant ? parent.left : undefined
                                anchors.right: parent.fromAssistant ? undefined : parent.right
                                anchors.leftMargin: Style.trayHorizontalMargin
                                anchors.rightMargin: Style.trayHorizontalMargin
                                radius: Style.smallSpacing
                                color: parent.fromAssistant ? palette.alternateBase : palette.highlight
                                width: Math.min(parent.width * 0.8, bubbleText.implicitWidth + 2 * Style.smallSpacing)
                                height: bubbleText.implicitHeight + 2 * Style.smallSpacing

                                TextEdit {
                                    id: bubbleText

                                    objectName: "assistantMessageText"
                                    anchors.fill: parent
                                    anchors.margins: Style.smallSpacing
                                    readOnly: true
                                    selectByMouse: true
                                    // The Markdown, rendered without images (User::assistantMessages).
                                    textFormat: TextEdit.RichText
                                    wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
                                    text: modelData.shownText
                                    color: parent.parent.fromAssistant ? palette.windowText : palette.highlightedText
                                }
                            }
                        }
                    }
                }

                EnforcedPlainTextLabel {
                    objectName: "assistantResponse"
                    Layout.fillWidth: true
                    Layout.leftMargin: Style.trayHorizontalMargin
                    Layout.rightMargin: Style.trayHorizontalMargin
                    text: trayWindow.currentUser ? trayWindow.currentUser.assistantResponse : ""
                    wrapMode: Text.Wrap
                    color: palette.windowText
                }

                EnforcedPlainTextLabel {
                    objectName: "assistantError"
                    Layout.fillWidth: true
                    Layout.leftMargin: Style.trayHorizontalMargin
                    Layout.rightMargin: Style.trayHorizontalMargin
                    text: trayWindow.currentUser ? trayWindow.currentUser.assistantError : ""
                    visible: text !== ""
                    wrapMode: Text.Wrap
                    color: palette.highlight
                }
            }
        }

        Rectangle {
            id: panelSeparator

            anchors.top: trayWindowMainItem.showAssistantPanel ? assistantInputRow.bottom : trayWindowUnifiedSearchInputContainer.bottom
            anchors.topMargin: Style.trayHorizontalMargin
            anchors.left: parent.left
            anchors.right: parent.right
            height: 1
            color: palette.dark
            visible: trayWindowMainItem.isUnifiedSearchActive || trayWindowMainItem.showAssistantPanel
        }

        ErrorBox {
            id: unifiedSearchResultsErrorLabel

            objectName: "unifiedSearchErrorBox"
            anchors.top: panelSeparator.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.margins: Style.trayHorizontalMargin
            text: trayWindow.searchModel ? trayWindow.searchModel.errorString : ""
            visible: trayWindow.searchModel !== null && text !== "" && !unifiedSearchResults.visible
                && !trayWindow.searchModel.isSearchInProgress
                && trayWindow.searchModel.currentFetchMoreInProgressProviderId === ""
        }

        UnifiedSearchPlaceholderView {
            objectName: "unifiedSearchPlaceholderView"
            anchors.top: panelSeparator.bottom
            anchors.topMargin: Style.trayHorizontalMargin
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            visible: trayWindowUnifiedSearchInputContainer.activateSearchFocus
                && (trayWindow.searchModel === null || trayWindow.searchModel.searchTerm === "")
        }

        UnifiedSearchResultNothingFound {
            id: unifiedSearchResultNothingFound

            objectName: "unifiedSearchNothingFound"
            anchors.top: panelSeparator.bottom
            anchors.topMargin: Style.trayHorizontalMargin
            anchors.left: parent.left
            anchors.right: parent.right
            text: trayWindow.searchModel ? trayWindow.searchModel.searchTerm : ""
            visible: trayWindow.searchModel !== null && !trayWindow.searchModel.isSearchInProgress
                && !trayWindow.searchModel.waitingForSearchTermEditEnd && text !== ""
                && unifiedSearchResultsListView.count === 0 && trayWindow.searchModel.errorString === ""
        }

        Loader {
            id: unifiedSearchResultsListViewSkeletonLoader

            objectName: "unifiedSearchSkeletonLoader"
            anchors.top: panelSeparator.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: unifiedSearchResults.padding
            active: trayWindow.searchModel !== null && !unifiedSearchResultNothingFound.visible
                && !unifiedSearchResults.visible && trayWindow.searchModel.errorString === ""
                && trayWindow.searchModel.searchTerm !== ""
            sourceComponent: UnifiedSearchResultItemSkeletonContainer {
                anchors.fill: parent
                spacing: unifiedSearchResultsListView.spacing
                animationRectangleWidth: trayWindow.width
            }
        }

        ScrollView {
            id: unifiedSearchResults

            objectName: "unifiedSearchResults"
            anchors.top: panelSeparator.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            contentWidth: availableWidth
            visible: unifiedSearchResultsListView.count > 0
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

            ListView {
                id: unifiedSearchResultsListView

                objectName: "unifiedSearchResultsListView"
                model: trayWindow.searchModel
                spacing: 4
                clip: true
                keyNavigationEnabled: true
                reuseItems: true
                Accessible.role: Accessible.List
                Accessible.name: qsTr("Unified search results list")

                delegate: UnifiedSearchResultListItem {
                    objectName: "unifiedSearchResultListItem"
                    width: unifiedSearchResultsListView.width
                    isSearchInProgress: trayWindow.searchModel.isSearchInProgress
                    currentFetchMoreInProgressProviderId: trayWindow.searchModel.currentFetchMoreInProgressProviderId
                    fetchMoreTriggerClicked: trayWindow.searchModel.fetchMoreTriggerClicked
                    resultClicked: trayWindow.searchModel.resultClicked
                    ListView.onPooled: isPooled = true
                    ListView.onReused: isPooled = false
                }

                section.property: "providerName"
                section.criteria: ViewSection.FullString
                section.delegate: UnifiedSearchResultSectionItem {
                    width: unifiedSearchResultsListView.width
                }
            }
        }

        // Beside the scroll view, not in it: the list must stay the view's only content.
        BV.WheelHandler {
            target: unifiedSearchResults.contentItem
        }

        SyncStatus {
            id: syncStatus

            objectName: "syncStatus"
            accentColor: Style.accentColor
            visible: !trayWindowMainItem.isUnifiedSearchActive && !trayWindowMainItem.showAssistantPanel
            anchors.top: trayWindowUnifiedSearchInputContainer.bottom
            anchors.left: parent.left
            anchors.right: parent.right
        }

        // Beside the row, not in it: the row lays out its children itself.
        Rectangle {
            anchors.left: syncStatus.left
            anchors.right: syncStatus.right
            anchors.bottom: syncStatus.bottom
            height: 1
            color: palette.dark
            visible: syncStatus.visible
        }

        ActivityList {
            id: activityList

            objectName: "activityList"
            visible: !trayWindowMainItem.isUnifiedSearchActive && !trayWindowMainItem.isAssistantActive
                && !trayWindowMainItem.showAssistantPanel
            anchors.top: syncStatus.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            activeFocusOnTab: true
            model: activityModel

            onOpenFile: function (filePath) {
                Systray.openLocalFile(filePath);
            }
            onActivityItemClicked: function (index) {
                activityModel.slotTriggerDefaultAction(index);
            }
        }

        Connections {
            target: activityModel
            // The stand-in model of a window without an account has no such signal.
            ignoreUnknownSignals: true
            function onInteractiveActivityReceived() {
                if (!activityList.atYBeginning)
                    newActivitiesButtonLoader.active = true;
            }
        }

        Loader {
            id: newActivitiesButtonLoader

            objectName: "newActivitiesButtonLoader"
            anchors.top: activityList.top
            anchors.topMargin: 5
            anchors.horizontalCenter: activityList.horizontalCenter
            width: Style.newActivitiesButtonWidth
            height: Style.newActivitiesButtonHeight
            z: 1
            active: false

            sourceComponent: Button {
                id: newActivitiesButton

                objectName: "newActivitiesButton"
                hoverEnabled: true
                padding: Style.smallSpacing
                text: qsTr("New activities")
                icon.source: "image://svgimage-custom-color/expand-less-black.svg/" + Style.currentUserHeaderTextColor
                icon.width: Style.activityLabelBaseWidth
                icon.height: Style.activityLabelBaseWidth

                Component.onCompleted: disappearTimer.start()
                onHoveredChanged: {
                    if (hovered) {
                        disappearTimer.stop();
                        fadeOut.stop();
                        opacity = 1;
                    } else {
                        disappearTimer.restart();
                    }
                }
                onClicked: {
                    activityList.scrollToTop();
                    newActivitiesButtonLoader.active = false;
                }

                Timer {
                    id: disappearTimer

                    objectName: "newActivitiesDisappearTimer"
                    interval: Style.newActivityButtonDisappearTimeout
                    repeat: false
                    onTriggered: fadeOut.start()
                }

                // Not an animator: those run with the window's frames, and a window that is not
                // drawn (hidden, or covered on a busy display) would keep the button for ever.
                NumberAnimation {
                    id: fadeOut

                    target: newActivitiesButton
                    property: "opacity"
                    from: 1
                    to: 0
                    duration: Style.newActivityButtonDisappearFadeTimeout
                    onFinished: newActivitiesButtonLoader.active = false
                }
            }
        }
    }
}
