// The header's account switcher: the current account's avatar, name, server and status, and
// the menu of all accounts with the program's own entries.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.brevora.desktopclient
// The status enum's lower-case name resolves only through a qualified import.
import com.brevora.desktopclient as BV

Button {
    id: root

    readonly property alias userLineInstantiator: userLineInstantiator
    readonly property alias accountMenu: accountMenu
    property color parentBackgroundColor: "transparent"

    readonly property var currentUser: UserModel.currentUser
    readonly property bool isWindows: Qt.platform.os === "windows"
    readonly property bool showStatus: currentUser !== null && currentUser.isConnected && currentUser.serverHasUserStatus

    display: AbstractButton.IconOnly
    flat: true

    palette {
        text: Style.currentUserHeaderTextColor
        windowText: Style.currentUserHeaderTextColor
        buttonText: Style.currentUserHeaderTextColor
        button: Style.adjustedCurrentUserHeaderColor
    }

    Accessible.role: Accessible.ButtonMenu
    Accessible.name: qsTr("Current account")
    Accessible.onPressAction: root.clicked()

    function pauseText() {
        return Systray.syncIsPaused ? qsTr("Resume sync for all") : qsTr("Pause sync for all");
    }

    onClicked: {
        syncPauseButton.text = pauseText();
        if (accountMenu.visible)
            accountMenu.close();
        else
            accountMenu.open();
    }

    contentItem: RowLayout {
        id: accountControlRowLayout

        height: Style.trayWindowHeaderHeight
        width: Style.currentAccountButtonWidth
        spacing: 0

        Image {
            id: currentAccountAvatar

            objectName: "currentAccountAvatar"
            Layout.leftMargin: Style.trayHorizontalMargin
            Layout.preferredWidth: Style.accountAvatarSize
            Layout.preferredHeight: Style.accountAvatarSize
            Layout.alignment: Qt.AlignVCenter
            cache: false
            source: root.currentUser && root.currentUser.avatar !== "" ? root.currentUser.avatar : "image://avatars/fallbackWhite"
            sourceSize.width: Style.accountAvatarSize
            sourceSize.height: Style.accountAvatarSize
            Accessible.role: Accessible.Graphic
            Accessible.name: qsTr("Current account avatar")

            Rectangle {
                id: currentAccountStatusIndicatorBackground

                objectName: "currentAccountStatusBadge"
                visible: root.showStatus && root.currentUser.status !== BV.userStatus.Invisible
                    && root.currentUser.status !== BV.userStatus.Offline
                width: Style.accountAvatarStateIndicatorSize + Style.trayFolderStatusIndicatorSizeOffset
                height: width
                radius: width / 2
                anchors.bottom: currentAccountAvatar.bottom
                anchors.right: currentAccountAvatar.right
                color: "white"

                Image {
                    anchors.centerIn: parent
                    cache: false
                    source: root.currentUser ? root.currentUser.statusIcon : ""
                    sourceSize.width: Style.accountAvatarStateIndicatorSize
                    sourceSize.height: Style.accountAvatarStateIndicatorSize
                    Accessible.role: Accessible.Indicator
                    Accessible.name: root.currentUser && root.currentUser.desktopNotificationsAllowed
                        ? qsTr("Current account status is online") : qsTr("Current account status is do not disturb")
                }
            }
        }

        ColumnLayout {
            id: accountLabels

            Layout.leftMargin: Style.userStatusSpacing
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: Style.extraExtraSmallSpacing

            EnforcedPlainTextLabel {
                objectName: "currentAccountUser"
                Layout.preferredWidth: Style.currentAccountLabelWidth
                text: root.currentUser ? root.currentUser.name : ""
                elide: Text.ElideRight
                color: Style.currentUserHeaderTextColor
                font.pixelSize: Style.topLinePixelSize
                font.bold: true
            }

            EnforcedPlainTextLabel {
                objectName: "currentAccountServer"
                Layout.preferredWidth: Style.currentAccountLabelWidth
                visible: userLineInstantiator.count > 1
                text: root.currentUser ? root.currentUser.server : ""
                elide: Text.ElideRight
                color: Style.currentUserHeaderTextColor
                font.pixelSize: Style.subLinePixelSize
            }

            // Without an emoji or a message the line would be empty and push the name up.
            RowLayout {
                objectName: "currentAccountStatusLine"
                Layout.preferredWidth: Style.currentAccountLabelWidth
                visible: root.showStatus && (root.currentUser.statusEmoji !== "" || root.currentUser.statusMessage !== "")

                EnforcedPlainTextLabel {
                    visible: root.currentUser !== null && root.currentUser.statusEmoji !== ""
                    text: root.currentUser ? root.currentUser.statusEmoji : ""
                    font.family: Style.emojiFontFamily
                    color: Style.currentUserHeaderTextColor
                }
                EnforcedPlainTextLabel {
                    objectName: "currentAccountStatusMessage"
                    Layout.fillWidth: true
                    visible: root.currentUser !== null && root.currentUser.statusMessage !== ""
                    text: root.currentUser ? root.currentUser.statusMessage : ""
                    elide: Text.ElideRight
                    color: Style.currentUserHeaderTextColor
                    font.pixelSize: Style.subLinePixelSize
                }
            }
        }

        Image {
            objectName: "currentAccountCaret"
            Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
            Layout.leftMargin: Style.accountDropDownCaretMargin
            visible: !root.indicator
            source: "image://svgimage-custom-color/caret-down.svg/" + palette.windowText
            sourceSize.width: Style.accountDropDownCaretSize
            sourceSize.height: Style.accountDropDownCaretSize
            Accessible.role: Accessible.PopupMenu
            Accessible.name: qsTr("Account switcher and settings menu")
        }
    }

    Menu {
        id: accountMenu

        objectName: "accountMenu"
        property real widestLine: 0

        // A pop-up takes its parent's palette: the header's light text would vanish on the
        // menu's light background.
        palette {
            text: Style.menuTextColor
            windowText: Style.menuTextColor
            buttonText: Style.menuTextColor
            button: Style.menuButtonColor
            highlight: Style.menuHighlightColor
            highlightedText: Style.menuHighlightedTextColor
        }

        function updateWidestLine() {
            let widest = 0;
            for (let i = 0; i < userLineInstantiator.count; ++i) {
                const entry = userLineInstantiator.objectAt(i);
                if (entry && entry.userLine)
                    widest = Math.max(widest, entry.userLine.implicitWidth);
            }
            widestLine = widest;
        }

        x: root.x + 2
        y: root.y + Style.trayWindowHeaderHeight + 2
        width: Math.min(widestLine + leftPadding + rightPadding + Style.userLineSpacing,
            (root.parent ? root.parent.width : Style.trayWindowWidth) - (root.x + 4))
        height: Math.min(implicitHeight, trayWindow.maxMenuHeight)
        closePolicy: Menu.CloseOnPressOutsideParent | Menu.CloseOnEscape

        // The lines are made afresh each time the menu opens again.
        onClosed: {
            userLineInstantiator.active = false;
            userLineInstantiator.active = true;
        }

        Instantiator {
            id: userLineInstantiator

            model: UserModel
            delegate: MenuItem {
                id: userLineItem

                objectName: "userLineItem" + index
                property alias userLine: line

                // The line fills its item: the item is as tall as the line and as wide as allowed.
                padding: 0
                width: Math.min(accountMenu.widestLine, accountMenu.width)
                onImplicitWidthChanged: {
                    // Also called while the window goes away, when the menu is gone already.
                    if (accountMenu)
                        accountMenu.updateWidestLine();
                }
                // The line draws its text in the highlighted-text colour while highlighted.
                background: Rectangle {
                    color: Style.colorWithoutTransparency(userLineItem.highlighted || userLineItem.down
                        ? accountMenu.palette.highlight : accountMenu.palette.window)
                }
                contentItem: UserLine {
                    id: line

                    objectName: "userLine" + index
                    parentMenu: root.accountMenu
                    isHighlighted: userLineItem.highlighted || userLineItem.down
                    onClicked: UserModel.currentUserId = index
                    onShowUserStatusSelector: function (id) {
                        trayWindow.openUserStatusDrawer(id);
                        accountMenu.close();
                    }
                    onShowUserStatusMessageSelector: function (id) {
                        trayWindow.openUserStatusMessageDrawer(id);
                        accountMenu.close();
                    }
                }
                onClicked: UserModel.currentUserId = index
            }
            onObjectAdded: function (index, object) {
                accountMenu.insertItem(index, object);
                accountMenu.updateWidestLine();
            }
            onObjectRemoved: function (index, object) {
                if (!accountMenu)
                    return;
                accountMenu.removeItem(object);
                accountMenu.updateWidestLine();
            }
        }

        MenuItem {
            id: addAccountButton

            objectName: "addAccountButton"
            height: Systray.enableAddAccount ? Style.trayWindowHeaderHeight : 0
            visible: Systray.enableAddAccount
            text: qsTr("Add account")
            font.pixelSize: Style.topLinePixelSize
            icon.source: "image://svgimage-custom-color/add.svg/" + palette.windowText
            icon.width: Style.accountAvatarSize * Style.smallIconScaleFactor
            icon.height: Style.accountAvatarSize * Style.smallIconScaleFactor
            leftPadding: (Style.accountAvatarSize - icon.width) / 2 + Style.accountIconsMenuMargin
            Accessible.role: Accessible.MenuItem
            Accessible.name: qsTr("Add new account")
            onClicked: UserModel.addAccount()
        }

        MenuSeparator {}

        MenuItem {
            id: syncPauseButton

            objectName: "syncPauseButton"
            font.pixelSize: Style.topLinePixelSize
            leftPadding: Style.userLineSpacing
            visible: Systray.anySyncFolders
            enabled: Systray.anySyncFolders
            height: Systray.anySyncFolders ? implicitHeight : 0
            text: root.pauseText()
            Accessible.role: Accessible.MenuItem
            Accessible.name: root.pauseText()
            onClicked: Systray.syncIsPaused = !Systray.syncIsPaused
        }

        MenuItem {
            objectName: "settingsButton"
            font.pixelSize: Style.topLinePixelSize
            leftPadding: Style.userLineSpacing
            text: qsTr("Settings")
            onClicked: Systray.openSettings()
        }

        MenuItem {
            objectName: "exitButton"
            font.pixelSize: Style.topLinePixelSize
            leftPadding: Style.userLineSpacing
            text: qsTr("Exit")
            onClicked: Systray.shutdown()
        }
    }
}
