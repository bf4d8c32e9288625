// The file-actions window: the actions the server declares for one file, each a button that runs
// it, and the outcome as a link under the list.
import QtQuick
import QtQuick.Window
import QtQuick.Layouts
import QtQuick.Controls
import Qt5Compat.GraphicalEffects
import com.brevora.desktopclient
import Style
import "./../tray"

ApplicationWindow {
    id: root

    objectName: "fileActionsWindow"

    property var accountState: ({})
    property string localPath: ""
    property string shortLocalPath: ""
    property string fileId: ""
    property string remoteItemPath: ""
    readonly property int windowRadius: Systray.useNormalWindow ? 0 : Style.trayWindowRadius

    readonly property FileActionsModel fileActionModel: FileActionsModel {
        id: actionsModel

        accountState: root.accountState
        localPath: root.localPath
        fileId: root.fileId
        remoteItemPath: root.remoteItemPath
    }

    flags: Systray.useNormalWindow ? Qt.Window : Qt.Dialog | Qt.FramelessWindowHint
    width: Style.filesActionsWidth
    height: Style.filesActionsHeight
    title: qsTr("File actions for %1").arg(root.shortLocalPath)
    color: "transparent"
    visible: true

    // Gone once closed: each request opens a window of its own.
    onClosing: Qt.callLater(() => Systray.destroyDialog(root))

    Rectangle {
        id: windowBackground

        anchors.fill: parent
        radius: root.windowRadius
        border.width: Style.trayWindowBorderWidth
        border.color: palette.dark
        color: palette.window
    }

    Item {
        id: content

        anchors.fill: parent
        anchors.margins: Style.trayWindowBorderWidth
        layer.enabled: true
        layer.effect: OpacityMask {
            maskSource: Rectangle {
                width: content.width
                height: content.height
                radius: root.windowRadius
            }
        }

        Rectangle {
            anchors.fill: parent
            anchors.margins: Style.standardSpacing
            radius: root.windowRadius
            clip: true
            color: Style.colorWithoutTransparency(palette.base)

            ColumnLayout {
                anchors.fill: parent
                anchors.margins: Style.standardSpacing
                spacing: Style.standardSpacing

                RowLayout {
                    Layout.fillWidth: true
                    spacing: Style.standardSpacing

                    Image {
                        objectName: "fileActionsFileIcon"
                        Layout.preferredWidth: Style.minimumActivityItemHeight
                        Layout.preferredHeight: Style.minimumActivityItemHeight
                        Layout.alignment: Qt.AlignVCenter
                        Layout.margins: Style.extraSmallSpacing
                        source: actionsModel.fileIcon
                        sourceSize.width: Style.minimumActivityItemHeight
                        sourceSize.height: Style.minimumActivityItemHeight
                        fillMode: Image.PreserveAspectFit
                    }

                    EnforcedPlainTextLabel {
                        objectName: "fileActionsFileName"
                        Layout.fillWidth: true
                        text: root.shortLocalPath
                        font.bold: true
                        font.pixelSize: Style.pixelSize
                        color: palette.text
                        elide: Text.ElideRight
                    }

                    Button {
                        id: closeButton

                        objectName: "fileActionsCloseButton"
                        Layout.alignment: Qt.AlignTop | Qt.AlignRight
                        flat: true
                        padding: Style.extraSmallSpacing
                        icon.source: "image://svgimage-custom-color/close.svg/" + palette.windowText
                        icon.width: Style.extraSmallIconSize
                        icon.height: Style.extraSmallIconSize
                        background: Rectangle {
                            color: "transparent"
                            border.width: closeButton.hovered ? Style.trayWindowBorderWidth : 0
                            border.color: palette.dark
                        }
                        onClicked: root.close()
                    }
                }

                Rectangle {
                    Layout.fillWidth: true
                    Layout.preferredHeight: Style.extraExtraSmallSpacing
                    color: palette.dark
                }

                ListView {
                    id: fileActionsList

                    objectName: "fileActionsList"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    spacing: Style.trayHorizontalMargin
                    model: actionsModel

                    delegate: ItemDelegate {
                        id: fileActionDelegate

                        required property string name
                        required property int index
                        required property string actionIcon

                        objectName: "fileActionButton"
                        width: fileActionsList.width
                        height: Style.activityListButtonHeight
                        padding: Style.standardSpacing
                        text: name
                        font.pixelSize: Style.defaultFontPtSize
                        icon.source: actionIcon
                        icon.color: palette.windowText
                        icon.width: Style.minimumActivityItemHeight
                        icon.height: Style.minimumActivityItemHeight
                        // The actions are named on the server.
                        contentItem: PlainTextIconLabel {
                            control: fileActionDelegate
                            alignment: Qt.AlignLeft
                            color: fileActionDelegate.highlighted
                                ? fileActionDelegate.palette.highlightedText : fileActionDelegate.palette.text
                        }
                        background: Rectangle {
                            color: "transparent"
                            radius: root.windowRadius
                            border.width: fileActionDelegate.hovered ? Style.trayWindowBorderWidth : 0
                            border.color: palette.dark
                        }
                        onClicked: actionsModel.createRequest(index)
                    }
                }

                Button {
                    id: responseButton

                    objectName: "fileActionsResponseButton"
                    Layout.fillWidth: true
                    visible: actionsModel.responseLabel !== ""
                    flat: true
                    padding: Style.standardSpacing

                    background: Rectangle {
                        radius: root.windowRadius
                        border.width: Style.trayWindowBorderWidth
                        border.color: palette.dark
                        color: palette.window
                    }

                    contentItem: RowLayout {
                        spacing: Style.standardSpacing

                        Image {
                            Layout.preferredWidth: Style.minimumActivityItemHeight
                            Layout.preferredHeight: Style.minimumActivityItemHeight
                            Layout.minimumHeight: Style.accountAvatarStateIndicatorSize
                            source: "image://svgimage-custom-color/backup.svg/" + palette.windowText
                            sourceSize.width: Style.minimumActivityItemHeight
                            sourceSize.height: Style.minimumActivityItemHeight
                        }

                        // The label is the server's: plain text, never markup.
                        EnforcedPlainTextLabel {
                            objectName: "fileActionsResponseLabel"
                            Layout.fillWidth: true
                            text: actionsModel.responseLabel
                            font.underline: true
                            font.pointSize: Style.pixelSize
                            wrapMode: Text.WordWrap
                            color: palette.text
                        }
                    }

                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: {
                            Systray.openUrlInBrowser(actionsModel.responseUrl);
                            root.close();
                        }
                    }
                }
            }
        }
    }
}
