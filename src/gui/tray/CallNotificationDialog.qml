// The incoming-call window: rings, shows the caller, offers to answer in the browser or to
// decline, and closes by itself when its checker says the call no longer needs the user.
import QtQuick
import QtQuick.Window
import QtQuick.Layouts
import QtQuick.Controls
import QtMultimedia
import Qt5Compat.GraphicalEffects
import Style
import com.brevora.desktopclient

ApplicationWindow {
    id: root

    property var accountState: ({})
    property var talkNotificationData: ({})
    property string subject: ""
    property var links: []
    property string link: ""
    property string ringtonePath: "qrc:///client/theme/call-notification.wav"
    readonly property bool usingUserAvatar: root.talkNotificationData.userAvatar !== undefined
                                            && root.talkNotificationData.userAvatar !== ""
    // The avatar lies on the account's server: it is fetched with the account's credentials.
    readonly property string userAvatarSource: !usingUserAvatar ? ""
        : (String(root.talkNotificationData.userAvatar).startsWith("image://") ? root.talkNotificationData.userAvatar
                                                                               : "image://tray-image-provider/" + root.talkNotificationData.userAvatar)
    readonly property int windowSpacing: 10
    readonly property int windowWidth: 240
    readonly property string svgImage: "image://svgimage-custom-color/%1.svg" + "/"
    readonly property string talkIcon: svgImage.arg("wizard-talk")
    readonly property string deleteIcon: svgImage.arg("delete")

    function closeNotification() {
        callStateChecker.checking = false;
        ringSound.stop();
        root.close();
        Systray.destroyDialog(root);
    }

    objectName: "CallNotificationDialog"
    color: "transparent"
    flags: Qt.Dialog | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    width: root.windowWidth
    height: rootBackground.height

    LayoutMirroring.enabled: Application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    Component.onCompleted: {
        Systray.forceWindowInit(root);
        Systray.positionNotificationWindow(root);
        root.show();
        root.raise();
        root.requestActivate();
        ringSound.play();
        callStateChecker.checking = true;
    }

    CallStateChecker {
        id: callStateChecker
        objectName: "callStateChecker"
        token: root.talkNotificationData.conversationToken !== undefined ? root.talkNotificationData.conversationToken : ""
        accountState: root.accountState
        onStopNotifying: root.closeNotification()
    }

    SoundEffect {
        id: ringSound
        source: root.ringtonePath
        loops: 9
    }

    Rectangle {
        id: rootBackground
        objectName: "callNotificationBackground"
        width: parent.width
        height: contentLayout.height + (root.windowSpacing * 2)
        radius: Systray.useNormalWindow ? 0.0 : Style.trayWindowRadius
        color: Style.colorWithoutTransparency(palette.base)
        border.width: Style.trayWindowBorderWidth
        border.color: palette.dark
        clip: true

        Loader {
            id: callerImageLoader
            anchors.fill: parent
            active: root.usingUserAvatar
            // The effects work on layers of visible items: an effect over a hidden source
            // drew nothing on the display's renderer.
            sourceComponent: Item {
                anchors.fill: parent

                Item {
                    anchors.fill: parent
                    layer.enabled: true
                    layer.effect: OpacityMask {
                        maskSource: backgroundMask
                    }

                    Image {
                        id: callerBackgroundImage
                        anchors.fill: parent
                        cache: true
                        source: root.userAvatarSource
                        sourceSize.width: root.windowWidth
                        sourceSize.height: root.windowWidth
                        fillMode: Image.PreserveAspectCrop
                        layer.enabled: true
                        layer.effect: FastBlur {
                            radius: 50
                        }
                    }
                }

                Rectangle {
                    id: backgroundMask
                    anchors.fill: parent
                    radius: rootBackground.radius
                    visible: false
                }

                Rectangle {
                    anchors.fill: parent
                    radius: rootBackground.radius
                    color: "black"
                    opacity: 0.4
                }
            }
        }

        ColumnLayout {
            id: contentLayout
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: root.windowSpacing
            spacing: root.windowSpacing

            Item {
                id: callerAvatar
                objectName: "callerAvatar"
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: Style.accountAvatarSize
                Layout.preferredHeight: Style.accountAvatarSize

                Accessible.role: Accessible.Indicator
                Accessible.name: qsTr("Vazo notification caller avatar")

                Image {
                    id: callerAvatarImage
                    objectName: "callerAvatarImage"
                    anchors.fill: parent
                    cache: true
                    source: root.userAvatarSource
                    sourceSize.width: Style.accountAvatarSize
                    sourceSize.height: Style.accountAvatarSize
                    visible: root.usingUserAvatar && implicitWidth > 0
                    layer.enabled: true
                    layer.effect: OpacityMask {
                        maskSource: avatarMask
                    }
                }

                // Without a picture of the caller, or while the server has none, the chat icon.
                Image {
                    objectName: "callerChatIcon"
                    anchors.fill: parent
                    visible: !callerAvatarImage.visible
                    source: root.talkIcon + (Style.darkMode ? palette.windowText : Style.accentColor)
                    sourceSize.width: Style.accountAvatarSize
                    sourceSize.height: Style.accountAvatarSize
                }

                Rectangle {
                    id: avatarMask
                    anchors.fill: parent
                    radius: width / 2
                    visible: false
                }
            }

            EnforcedPlainTextLabel {
                id: subjectLabel
                objectName: "callNotificationSubject"
                Layout.fillWidth: true
                text: root.subject
                font.pixelSize: Style.topLinePixelSize
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
                color: root.usingUserAvatar ? "white" : palette.windowText
            }

            RowLayout {
                id: buttonsLayout
                Layout.alignment: Qt.AlignHCenter
                Layout.fillWidth: true
                spacing: root.windowSpacing / 2

                Repeater {
                    id: linksRepeater
                    model: root.links

                    delegate: Button {
                        id: answerCall
                        readonly property string verb: modelData.verb !== undefined ? String(modelData.verb) : ""
                        readonly property bool isAnswerCallButton: verb === "WEB"

                        objectName: "answerCallButton"
                        visible: isAnswerCallButton
                        text: modelData.label
                        icon.source: root.talkIcon + palette.brightText
                        icon.color: "transparent"
                        palette.buttonText: palette.brightText
                        Layout.fillWidth: true
                        Layout.preferredHeight: Style.callNotificationPrimaryButtonMinHeight
                        // The label is the server's.
                        contentItem: PlainTextIconLabel {
                            control: answerCall
                        }
                        background: Rectangle {
                            radius: Style.mediumRoundedButtonRadius
                            color: answerCall.down ? Qt.darker(Style.accentColor, 1.2) : Style.accentColor
                        }

                        Accessible.role: Accessible.Button
                        Accessible.name: qsTr("Answer Vazo call notification")
                        Accessible.onPressAction: answerCall.clicked()

                        onClicked: {
                            Systray.openUrlInBrowser(modelData.link);
                            root.closeNotification();
                        }
                    }
                }

                Button {
                    id: declineCall
                    objectName: "declineCallButton"
                    text: qsTr("Decline")
                    icon.source: root.deleteIcon + "white"
                    icon.color: "transparent"
                    palette.buttonText: palette.brightText
                    Layout.fillWidth: true
                    // Whole beside an answer button with a long label from the server, which elides.
                    Layout.minimumWidth: implicitWidth
                    Layout.preferredHeight: Style.callNotificationPrimaryButtonMinHeight
                    background: Rectangle {
                        radius: Style.mediumRoundedButtonRadius
                        color: declineCall.down ? Qt.darker(Style.errorBoxBackgroundColor, 1.2) : Style.errorBoxBackgroundColor
                    }

                    Accessible.role: Accessible.Button
                    Accessible.name: qsTr("Decline Vazo call notification")
                    Accessible.onPressAction: declineCall.clicked()

                    onClicked: root.closeNotification()
                }
            }
        }
    }
}
