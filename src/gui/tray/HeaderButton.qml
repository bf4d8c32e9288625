// An icon-only, flat button of the tray window's header.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Style

Button {
    id: root

    display: AbstractButton.IconOnly
    flat: true
    hoverEnabled: Style.hoverEffectsEnabled

    palette {
        text: Style.currentUserHeaderTextColor
        windowText: Style.currentUserHeaderTextColor
        buttonText: Style.currentUserHeaderTextColor
        button: Style.adjustedCurrentUserHeaderColor
    }

    icon.width: Style.headerButtonIconSize
    icon.height: Style.headerButtonIconSize
    icon.color: "transparent"

    Layout.alignment: Qt.AlignRight
    Layout.preferredWidth: Style.trayWindowHeaderHeight
    Layout.preferredHeight: Style.trayWindowHeaderHeight
}
