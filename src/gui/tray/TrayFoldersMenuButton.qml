// The header's folder button: opens the local folder, or a menu of the local and the team
// folders when the account has team folders.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.brevora.desktopclient
import com.brevora.desktopclient as BV

HeaderButton {
    id: root

    signal folderEntryTriggered(string fullFolderPath, bool isGroupFolder)

    required property var currentUser
    readonly property bool userHasGroupFolders: currentUser !== null && currentUser.groupFolders.length > 0
    property color parentBackgroundColor: "transparent"
    property bool isMenuVisible: false

    function openMenu() {
        if (folderMenuLoader.item)
            folderMenuLoader.item.open();
    }
    function closeMenu() {
        if (folderMenuLoader.item)
            folderMenuLoader.item.close();
    }
    function toggleMenuOpen() {
        if (isMenuVisible)
            closeMenu();
        else
            openMenu();
    }

    implicitWidth: contentItem.implicitWidth

    Accessible.role: root.userHasGroupFolders ? Accessible.ButtonMenu : Accessible.Button
    Accessible.name: toolTip.text
    Accessible.onPressAction: root.clicked()

    ToolTip {
        id: toolTip

        objectName: "trayFoldersMenuButtonToolTip"
        visible: root.hovered && !root.isMenuVisible
        text: root.userHasGroupFolders ? qsTr("Open local or team folders") : qsTr("Open local folder")
    }

    contentItem: Item {
        implicitWidth: folderRow.implicitWidth

        Row {
            id: folderRow

            anchors.centerIn: parent

            Image {
                objectName: "trayFoldersMenuButtonIcon"
                anchors.verticalCenter: parent.verticalCenter
                source: "image://svgimage-custom-color/folder.svg/" + palette.windowText
                // Both sides at once: set one by one, an image of no width is asked for between.
                sourceSize: Qt.size(root.width * Style.trayFoldersMenuButtonMainIconSizeFraction,
                    root.width * Style.trayFoldersMenuButtonMainIconSizeFraction)
                width: sourceSize.width
                height: sourceSize.height
                fillMode: Image.PreserveAspectFit
                cache: true
            }

            Image {
                objectName: "trayFoldersMenuButtonCaret"
                anchors.verticalCenter: parent.verticalCenter
                visible: root.userHasGroupFolders
                source: "image://svgimage-custom-color/caret-down.svg/" + palette.windowText
                sourceSize: Qt.size(root.width * Style.trayFoldersMenuButtonDropDownCaretIconSizeFraction,
                    root.width * Style.trayFoldersMenuButtonDropDownCaretIconSizeFraction)
                width: sourceSize.width
                height: sourceSize.height
                fillMode: Image.PreserveAspectFit
                cache: true
            }
        }
    }

    Loader {
        id: folderMenuLoader

        active: root.userHasGroupFolders
        sourceComponent: AutoSizingMenu {
            id: folderMenu

            objectName: "trayFoldersMenu"
            // A pop-up takes its parent's palette: the header's light text would vanish on the
            // menu's light background.
            palette {
                text: Style.menuTextColor
                windowText: Style.menuTextColor
                buttonText: Style.menuTextColor
                button: Style.menuButtonColor
            }
            x: Style.trayWindowMenuOffsetX
            y: root.y + root.height + Style.trayWindowMenuOffsetY
            width: Style.trayWindowWidth * Style.trayWindowMenuWidthFactor
            // From the list itself: the menu's own list keeps the height its content had when
            // first laid out, which cut off entries that came later.
            height: Math.min(folderScrollView.implicitHeight + topPadding + bottomPadding, Style.trayWindowHeight - y)
            closePolicy: Menu.CloseOnPressOutsideParent | Menu.CloseOnEscape

            onVisibleChanged: root.isMenuVisible = visible

            ScrollView {
                id: folderScrollView

                width: folderMenu.width
                implicitHeight: folderListView.contentHeight
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

                ListView {
                    id: folderListView

                    objectName: "trayFoldersListView"
                    clip: true
                    implicitHeight: contentHeight
                    model: root.currentUser ? root.currentUser.groupFolders : []
                    Accessible.role: Accessible.PopupMenu
                    Accessible.name: qsTr("User group and local folders menu")

                    delegate: TrayFolderListItem {
                        id: groupFolderEntry

                        objectName: "trayFolderListItem" + index
                        property var isGroupFolder: modelData.isGroupFolder

                        text: modelData.name
                        subline: modelData.parentPath
                        toolTipText: (isGroupFolder ? qsTr("Open team folder") : qsTr("Open local folder"))
                            + " \"" + modelData.fullPath + "\""
                        width: folderListView.width
                        height: Style.standardPrimaryButtonHeight
                        backgroundIconSource: "image://svgimage-custom-color/folder.svg/" + palette.windowText
                        iconSource: isGroupFolder ? "image://svgimage-custom-color/account-group.svg/" + palette.windowText : ""

                        onTriggered: {
                            root.closeMenu();
                            root.folderEntryTriggered(modelData.fullPath, isGroupFolder);
                        }

                        Accessible.role: Accessible.MenuItem
                        Accessible.name: qsTr("Open %1 in file explorer").arg(modelData.name)
                        Accessible.onPressAction: groupFolderEntry.triggered()
                    }
                }

                // After the list: the scroll view takes its first child for its own flickable,
                // and any other first child puts the list in a flickable of zero width.
                BV.WheelHandler {
                    target: folderScrollView.contentItem
                }
            }
        }
    }
}
