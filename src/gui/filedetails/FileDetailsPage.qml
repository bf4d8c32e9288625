// The file-details page: header with icon, name, size and age, lock and tags; the activity and
// sharing tabs below it.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style
import com.brevora.desktopclient
import "../tray"

Page {
    id: root

    signal closeButtonClicked

    property var accountState: ({})
    property string localPath: ""
    property int intendedPadding: Style.standardSpacing * 2
    property int iconSize: 32
    property StackView rootStackView: StackView {
    }
    property bool showCloseButton: false
    property bool backgroundsVisible: true
    property color accentColor: Style.accentColor

    property FileDetails fileDetails: FileDetails {
        id: fileDetailsObject

        localPath: root.localPath
    }

    Connections {
        target: Systray

        function onShowFileDetailsPage(fileLocalPath, page) {
            if (page === Systray.FileDetailsPage.Sharing && !root.fileDetails.sharingAvailable)
                return;
            if (fileLocalPath !== root.localPath)
                return;
            swipeView.currentIndex = page === Systray.FileDetailsPage.Sharing ? sharingPage.SwipeView.index : fileActivityView.SwipeView.index;
        }
    }

    topPadding: intendedPadding
    bottomPadding: intendedPadding

    background: Rectangle {
        color: palette.base
        visible: root.backgroundsVisible
    }

    header: ColumnLayout {
        spacing: root.intendedPadding

        GridLayout {
            id: headerGridLayout

            readonly property bool showTags: root.fileDetails.fileTagModel !== null && root.fileDetails.fileTagModel.totalTags > 0

            Layout.fillWidth: true
            Layout.topMargin: root.topPadding
            Layout.leftMargin: root.intendedPadding
            Layout.rightMargin: root.intendedPadding

            columns: root.showCloseButton ? 3 : 2
            rows: 2 + (root.fileDetails.lockExpireString !== "" ? 1 : 0) + (root.fileDetails.notOnServerString !== "" ? 1 : 0) + (showTags ? 1 : 0)
            rowSpacing: Style.standardSpacing / 2
            columnSpacing: Style.standardSpacing

            Image {
                id: fileIcon

                objectName: "fileDetailsIcon"
                Layout.rowSpan: headerGridLayout.rows
                Layout.preferredWidth: Style.trayListItemIconSize
                Layout.preferredHeight: Style.trayListItemIconSize
                Layout.alignment: Qt.AlignTop | Qt.AlignHCenter
                verticalAlignment: Image.AlignVCenter
                horizontalAlignment: Image.AlignHCenter
                source: root.fileDetails.iconUrl
                sourceSize.width: Style.trayListItemIconSize
                sourceSize.height: Style.trayListItemIconSize
                fillMode: Image.PreserveAspectFit
            }

            EnforcedPlainTextLabel {
                objectName: "fileDetailsName"
                Layout.fillWidth: true
                text: root.fileDetails.name
                font.bold: true
                wrapMode: Text.Wrap
            }

            Button {
                id: closeButton

                objectName: "fileDetailsCloseButton"
                Layout.rowSpan: headerGridLayout.rows
                Layout.preferredWidth: Style.iconButtonWidth
                Layout.preferredHeight: width
                Layout.alignment: Qt.AlignTop
                flat: true
                visible: root.showCloseButton
                icon.source: "image://svgimage-custom-color/close.svg" + "/" + palette.buttonText
                onClicked: root.closeButtonClicked()
            }

            EnforcedPlainTextLabel {
                objectName: "fileDetailsLine"
                Layout.fillWidth: true
                text: `${root.fileDetails.sizeString} · ${root.fileDetails.lastChangedString}`
                wrapMode: Text.Wrap
            }

            EnforcedPlainTextLabel {
                objectName: "fileDetailsLockLine"
                Layout.fillWidth: true
                text: root.fileDetails.lockExpireString
                wrapMode: Text.Wrap
                visible: text !== ""
            }

            EnforcedPlainTextLabel {
                objectName: "fileDetailsNotOnServerLine"
                Layout.fillWidth: true
                text: root.fileDetails.notOnServerString
                wrapMode: Text.Wrap
                visible: text !== ""
            }

            Row {
                id: tagRow

                objectName: "fileDetailsTagRow"
                Layout.fillWidth: true
                spacing: Style.smallSpacing
                visible: headerGridLayout.showTags

                Repeater {
                    id: tagRepeater

                    readonly property var fileTagModel: root.fileDetails.fileTagModel
                    readonly property int maxTags: 3

                    model: fileTagModel
                    onFileTagModelChanged: {
                        if (fileTagModel)
                            fileTagModel.maxTags = maxTags;
                    }
                    Component.onCompleted: {
                        if (fileTagModel)
                            fileTagModel.maxTags = maxTags;
                    }

                    delegate: FileTag {
                        required property string display

                        objectName: "fileTag"
                        width: Math.min(implicitWidth, (tagRow.width - tagRow.spacing - overflowTag.width) / tagRepeater.maxTags - tagRow.spacing)
                        text: display
                    }
                }

                FileTag {
                    id: overflowTag

                    objectName: "fileTagOverflow"
                    readonly property var fileTagModel: root.fileDetails.fileTagModel

                    visible: !!fileTagModel && fileTagModel.totalTags > fileTagModel.maxTags
                    text: visible ? "+" + (fileTagModel.totalTags - fileTagModel.maxTags) : ""

                    HoverHandler {
                        id: overflowHover
                    }

                    // Tags are other users' words.
                    PlainTextToolTip {
                        objectName: "fileTagOverflowToolTip"
                        visible: overflowHover.hovered
                        text: overflowTag.fileTagModel ? overflowTag.fileTagModel.overflowTagsString : ""
                    }
                }
            }
        }

        TabBar {
            id: tabBar

            objectName: "fileDetailsTabBar"
            Layout.fillWidth: true
            Layout.leftMargin: root.intendedPadding
            Layout.rightMargin: root.intendedPadding
            padding: 0
            background: null

            BVTabButton {
                objectName: "fileDetailsActivityTab"
                width: implicitWidth
                svgCustomColorSource: "image://svgimage-custom-color/activity.svg"
                text: qsTr("Activity")
                checked: swipeView.currentIndex === fileActivityView.SwipeView.index
                onClicked: swipeView.currentIndex = fileActivityView.SwipeView.index
            }

            BVTabButton {
                objectName: "fileDetailsSharingTab"
                width: visible ? implicitWidth : 0
                svgCustomColorSource: "image://svgimage-custom-color/share.svg"
                text: qsTr("Sharing")
                checked: swipeView.currentIndex === sharingPage.SwipeView.index
                onClicked: swipeView.currentIndex = sharingPage.SwipeView.index
                visible: root.fileDetails.sharingAvailable
            }
        }
    }

    SwipeView {
        id: swipeView

        objectName: "fileDetailsSwipeView"
        anchors.fill: parent
        clip: true
        interactive: root.fileDetails.sharingAvailable

        // Loaded by name: should the activity list fail to load, details and sharing still work.
        Loader {
            id: fileActivityView

            objectName: "fileActivityViewLoader"
            source: "FileActivityView.qml"
            onLoaded: {
                item.objectName = "fileActivityView";
                item.delegateHorizontalPadding = Qt.binding(() => root.intendedPadding);
                item.iconSize = Qt.binding(() => root.iconSize);
                item.accountState = Qt.binding(() => root.accountState);
                item.localPath = Qt.binding(() => root.localPath);
            }
        }

        Loader {
            id: sharingPage

            objectName: "fileDetailsSharingLoader"
            active: root.fileDetails.sharingAvailable
            sourceComponent: ShareView {
                objectName: "shareView"
                accountState: root.accountState
                localPath: root.localPath
                fileDetails: root.fileDetails
                horizontalPadding: root.intendedPadding
                iconSize: root.iconSize
                rootStackView: root.rootStackView
                backgroundsVisible: root.backgroundsVisible
                accentColor: root.accentColor
            }
        }
    }
}
