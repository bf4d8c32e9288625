// The tray window's coloured header: account switcher, folder button, featured-app button and
// the menu of the server's web apps.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.brevora.desktopclient

Rectangle {
    id: root

    signal featuredAppButtonClicked()

    readonly property alias currentAccountHeaderButton: currentAccountHeaderButton
    readonly property alias openLocalFolderButton: openLocalFolderButton
    readonly property alias appsMenu: appsMenu

    color: Style.currentUserHeaderColor

    palette {
        text: Style.currentUserHeaderTextColor
        windowText: Style.currentUserHeaderTextColor
        buttonText: Style.currentUserHeaderTextColor
        button: Style.adjustedCurrentUserHeaderColor
    }

    RowLayout {
        id: trayWindowHeaderLayout

        spacing: 0
        anchors.fill: parent

        CurrentAccountHeaderButton {
            id: currentAccountHeaderButton

            objectName: "currentAccountHeaderButton"
            parentBackgroundColor: root.color
            Layout.preferredWidth: Style.currentAccountButtonWidth
            Layout.fillHeight: true
        }

        Item {
            Layout.fillWidth: true
        }

        TrayFoldersMenuButton {
            id: openLocalFolderButton

            objectName: "openLocalFolderButton"
            Layout.alignment: Qt.AlignRight
            Layout.preferredWidth: Style.trayWindowHeaderHeight
            Layout.fillHeight: true
            currentUser: UserModel.currentUser
            parentBackgroundColor: root.color
            visible: currentUser !== null && currentUser.hasLocalFolder

            onClicked: {
                if (userHasGroupFolders)
                    toggleMenuOpen();
                else
                    UserModel.openCurrentAccountLocalFolder();
            }
            onFolderEntryTriggered: function (fullFolderPath, isGroupFolder) {
                if (isGroupFolder)
                    UserModel.openCurrentAccountFolderFromTrayInfo(fullFolderPath);
                else
                    UserModel.openCurrentAccountLocalFolder();
            }

            Accessible.role: Accessible.Graphic
            Accessible.name: qsTr("Open local or team folders")
            Accessible.onPressAction: openLocalFolderButton.clicked()
        }

        HeaderButton {
            id: trayWindowFeaturedAppButton

            objectName: "featuredAppButton"
            Layout.alignment: Qt.AlignRight
            Layout.preferredWidth: Style.trayWindowHeaderHeight
            Layout.fillHeight: true
            visible: UserModel.currentUser !== null && UserModel.currentUser.isAssistantEnabled
            icon.source: UserModel.currentUser ? UserModel.currentUser.featuredAppIcon + "/" + palette.windowText : ""
            onClicked: root.featuredAppButtonClicked()
            Accessible.role: Accessible.Button
            Accessible.name: UserModel.currentUser ? UserModel.currentUser.featuredAppAccessibleName : ""
        }

        HeaderButton {
            id: trayWindowAppsButton

            objectName: "appsButton"
            Layout.alignment: Qt.AlignRight
            Layout.preferredWidth: Style.trayWindowHeaderHeight
            Layout.fillHeight: true
            icon.source: "image://svgimage-custom-color/more-apps.svg/" + palette.windowText
            Accessible.role: Accessible.ButtonMenu
            Accessible.name: qsTr("More apps")

            onClicked: {
                if (appsMenuListView.count <= 0)
                    UserModel.openCurrentAccountServer();
                else if (appsMenu.visible)
                    appsMenu.close();
                else
                    appsMenu.open();
            }

            Menu {
                id: appsMenu

                objectName: "appsMenu"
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
                x: Style.trayWindowMenuOffsetX
                y: trayWindowAppsButton.y + trayWindowAppsButton.height + Style.trayWindowMenuOffsetY
                width: Style.trayWindowWidth * Style.trayWindowMenuWidthFactor
                height: Math.min(implicitHeight, Style.trayWindowHeight - y)
                closePolicy: Menu.CloseOnPressOutsideParent | Menu.CloseOnEscape

                Instantiator {
                    id: appsMenuListView

                    model: UserAppsModel
                    delegate: MenuItem {
                        id: appsMenuEntry

                        objectName: "appsMenuEntry" + index
                        text: "  " + model.appName
                        font.pixelSize: Style.topLinePixelSize
                        icon.source: "image://tray-image-provider/" + model.appIconUrl
                        icon.color: palette.windowText
                        // The apps are named on the server.
                        contentItem: PlainTextIconLabel {
                            control: appsMenuEntry
                            alignment: Qt.AlignLeft
                            color: appsMenuEntry.down || appsMenuEntry.highlighted
                                ? appsMenuEntry.palette.highlightedText : appsMenuEntry.palette.text
                        }
                        onTriggered: UserAppsModel.openAppUrl(model.appUrl)
                        Accessible.role: Accessible.MenuItem
                        Accessible.name: qsTr("Open %1 in browser").arg(model.appName)
                    }
                    onObjectAdded: function (index, object) {
                        appsMenu.insertItem(index, object);
                    }
                    onObjectRemoved: function (index, object) {
                        appsMenu.removeItem(object);
                    }
                }
            }
        }
    }
}
