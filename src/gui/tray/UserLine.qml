// One account in the header's account menu: avatar with status, name, server, status message,
// sync state and the account's actions.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.brevora.desktopclient

AbstractButton {
    id: userLine

    signal showUserStatusSelector(int id)
    signal showUserStatusMessageSelector(int id)

    property color parentBackgroundColor: palette.base
    // Set by the account menu: whether the line's menu item is highlighted.
    property bool isHighlighted: false
    readonly property bool isWindows: Qt.platform.os === "windows"

    implicitHeight: Style.trayWindowHeaderHeight
    implicitWidth: lineLayout.implicitWidth
    readonly property color textColor: isHighlighted && !isWindows ? palette.highlightedText : palette.text

    Accessible.role: Accessible.MenuItem
    Accessible.name: qsTr("Switch to account") + " " + model.name

    contentItem: RowLayout {
        id: lineLayout

        spacing: Style.userLineSpacing

        Image {
            id: accountAvatar

            objectName: "userLineAvatar"
            Layout.leftMargin: Style.accountIconsMenuMargin
            Layout.preferredWidth: Style.accountAvatarSize
            Layout.preferredHeight: Style.accountAvatarSize
            Layout.alignment: Qt.AlignVCenter
            cache: false
            source: model.avatar !== "" ? model.avatar
                : (Style.darkMode ? "image://avatars/fallbackWhite" : "image://avatars/fallbackBlack")
            sourceSize.width: Style.accountAvatarSize
            sourceSize.height: Style.accountAvatarSize

            Rectangle {
                id: accountStatusIndicatorBackground

                objectName: "userLineStatusBadge"
                visible: model.isConnected && model.serverHasUserStatus
                width: Style.accountAvatarStateIndicatorSize + Style.trayFolderStatusIndicatorSizeOffset
                height: width
                radius: width / 2
                anchors.bottom: accountAvatar.bottom
                anchors.right: accountAvatar.right
                color: userLine.isHighlighted && !userLine.isWindows
                    ? Style.colorWithoutTransparency(palette.highlight)
                    : Style.colorWithoutTransparency(palette.base)

                Image {
                    anchors.centerIn: parent
                    cache: false
                    source: model.statusIcon
                    sourceSize.width: Style.accountAvatarStateIndicatorSize
                    sourceSize.height: Style.accountAvatarStateIndicatorSize
                    Accessible.role: Accessible.Indicator
                    Accessible.name: model.desktopNotificationsAllowed ? qsTr("Current account status is online")
                                                                       : qsTr("Current account status is do not disturb")
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: Style.extraExtraSmallSpacing

            EnforcedPlainTextLabel {
                objectName: "userLineName"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignBottom
                text: model.name
                elide: Text.ElideRight
                color: userLine.textColor
                font.bold: true
                font.pixelSize: Style.topLinePixelSize
            }

            EnforcedPlainTextLabel {
                objectName: "userLineServer"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                text: model.server
                elide: Text.ElideRight
                color: userLine.textColor
                font.pixelSize: Style.subLinePixelSize
            }

            RowLayout {
                visible: model.isConnected && model.serverHasUserStatus
                    && (model.statusEmoji !== "" || model.statusMessage !== "")

                EnforcedPlainTextLabel {
                    visible: model.statusEmoji !== ""
                    text: model.statusEmoji
                    font.family: Style.emojiFontFamily
                    color: userLine.textColor
                }
                EnforcedPlainTextLabel {
                    Layout.fillWidth: true
                    visible: model.statusMessage !== ""
                    text: model.statusMessage
                    elide: Text.ElideRight
                    color: userLine.textColor
                    font.pixelSize: Style.subLinePixelSize
                }
            }
        }

        Item {
            Layout.fillWidth: true
        }

        ColumnLayout {
            Layout.preferredWidth: Style.headerButtonIconSize
            visible: !model.syncStatusOk

            Image {
                objectName: "userLineSyncStatus"
                Layout.alignment: Qt.AlignCenter
                cache: false
                source: model.syncStatusIcon
                sourceSize.width: Style.accountAvatarStateIndicatorSize + Style.trayFolderStatusIndicatorSizeOffset
                sourceSize.height: Style.accountAvatarStateIndicatorSize + Style.trayFolderStatusIndicatorSizeOffset
                Accessible.role: Accessible.Indicator
                Accessible.name: qsTr("Account sync status requires attention")
            }
        }

        Button {
            id: userMoreButton

            objectName: "userLineActionsButton"
            Layout.preferredWidth: Style.headerButtonIconSize
            Layout.fillHeight: true
            flat: true
            display: AbstractButton.IconOnly
            // Apart from the icon group: a source bound to icon.color would loop on the group.
            readonly property color iconColor: !enabled ? palette.mid
                : (userLine.isHighlighted && !hovered && !userLine.isWindows ? palette.highlightedText : palette.text)
            icon.source: "image://svgimage-custom-color/more.svg/" + iconColor
            icon.color: iconColor

            Accessible.role: Accessible.ButtonMenu
            Accessible.name: qsTr("Account actions")
            Accessible.onPressAction: userMoreButton.clicked()

            onClicked: {
                if (userMoreButtonMenu.visible)
                    userMoreButtonMenu.close();
                else
                    userMoreButtonMenu.popup();
            }

            AutoSizingMenu {
                id: userMoreButtonMenu

                objectName: "userLineActionsMenu"
                closePolicy: Menu.CloseOnPressOutsideParent | Menu.CloseOnEscape

                MenuItem {
                    objectName: "setStatusEntry"
                    text: qsTr("Set status")
                    enabled: model.isConnected && model.serverHasUserStatus
                    onClicked: userLine.showUserStatusSelector(index)
                }
                MenuItem {
                    objectName: "statusMessageEntry"
                    text: qsTr("Status message")
                    enabled: model.isConnected && model.serverHasUserStatus
                    onClicked: userLine.showUserStatusMessageSelector(index)
                }
                MenuItem {
                    objectName: "logInOutEntry"
                    text: model.isConnected ? qsTr("Log out") : qsTr("Log in")
                    enabled: model.canLogout
                    onClicked: {
                        if (model.isConnected)
                            UserModel.logout(index);
                        else
                            UserModel.login(index);
                        userLine.closeAccountMenu();
                    }
                }
                MenuItem {
                    objectName: "removeAccountEntry"
                    text: model.removeAccountText
                    onClicked: {
                        UserModel.removeAccount(index);
                        userLine.closeAccountMenu();
                    }
                }
            }
        }
    }

    // The account menu the line sits in, set by it.
    property Menu parentMenu: null
    function closeAccountMenu() {
        if (parentMenu)
            parentMenu.close();
    }
}
