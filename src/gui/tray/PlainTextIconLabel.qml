// The content of a control whose text may come from the server or another user: the control's
// icon and its text, the text always plain, laid out as the style's own icon label lays them out.
// That label decides the format by itself, so markup in a name would render, and an image in it
// would be fetched (Qt 6.4 even crashes on it).
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Templates as T

Item {
    id: root

    // The button, menu item or delegate this is the content of: its icon, text, font, display,
    // spacing and mirroring are shown.
    required property T.AbstractButton control
    // The colour the style gives the control's text: a button's text colour, which a menu entry
    // or a delegate replaces with one that follows its highlighting.
    property color color: control.palette.buttonText
    // Where icon and text sit together inside the content.
    property int alignment: Qt.AlignCenter

    readonly property bool showIcon: control.display !== AbstractButton.TextOnly
        && (control.icon.name !== "" || control.icon.source.toString() !== "")
    readonly property bool showText: control.display !== AbstractButton.IconOnly && control.text !== ""
    readonly property bool textUnderIcon: control.display === AbstractButton.TextUnderIcon
    readonly property real spacingShown: showIcon && showText && iconImage.implicitWidth > 0 ? control.spacing : 0

    // The sizes given: the icon takes what it needs, the text what is left and elides.
    readonly property real iconWidth: showIcon ? Math.min(iconImage.implicitWidth, width) : 0
    readonly property real iconHeight: showIcon ? Math.min(iconImage.implicitHeight, height) : 0
    readonly property real textWidth: !showText ? 0
        : Math.max(0, Math.min(label.implicitWidth, textUnderIcon ? width : width - iconWidth - spacingShown))
    readonly property real textHeight: !showText ? 0
        : Math.max(0, Math.min(label.implicitHeight, textUnderIcon ? height - iconHeight - spacingShown : height))
    readonly property real combinedWidth: textUnderIcon ? Math.max(iconWidth, textWidth) : iconWidth + spacingShown + textWidth
    readonly property real combinedHeight: textUnderIcon ? iconHeight + spacingShown + textHeight : Math.max(iconHeight, textHeight)
    readonly property real combinedX: {
        // Left and right swap in a right-to-left layout.
        const left = control.mirrored ? Qt.AlignRight : Qt.AlignLeft;
        const right = control.mirrored ? Qt.AlignLeft : Qt.AlignRight;
        if (alignment & left)
            return 0;
        if (alignment & right)
            return width - combinedWidth;
        return (width - combinedWidth) / 2;
    }
    readonly property real combinedY: {
        if (alignment & Qt.AlignTop)
            return 0;
        if (alignment & Qt.AlignBottom)
            return height - combinedHeight;
        return (height - combinedHeight) / 2;
    }

    implicitWidth: textUnderIcon ? Math.max(showIcon ? iconImage.implicitWidth : 0, showText ? label.implicitWidth : 0)
        : (showIcon ? iconImage.implicitWidth : 0) + spacingShown + (showText ? label.implicitWidth : 0)
    implicitHeight: textUnderIcon
        ? (showIcon ? iconImage.implicitHeight : 0) + spacingShown + (showText ? label.implicitHeight : 0)
        : Math.max(showIcon ? iconImage.implicitHeight : 0, showText ? label.implicitHeight : 0)

    IconImage {
        id: iconImage

        objectName: "plainTextIconLabelIcon"
        visible: root.showIcon
        name: root.control.icon.name
        source: root.control.icon.source
        color: root.control.icon.color
        cache: root.control.icon.cache
        sourceSize: Qt.size(root.control.icon.width, root.control.icon.height)
        fillMode: Image.PreserveAspectFit
        width: root.iconWidth
        height: root.iconHeight
        x: root.textUnderIcon ? root.combinedX + (root.combinedWidth - width) / 2
            : (root.control.mirrored ? root.combinedX + root.combinedWidth - width : root.combinedX)
        y: root.textUnderIcon ? root.combinedY : root.combinedY + (root.combinedHeight - height) / 2
    }

    EnforcedPlainTextLabel {
        id: label

        objectName: "plainTextIconLabelText"
        visible: root.showText
        text: root.control.text
        font: root.control.font
        color: root.color
        elide: Text.ElideRight
        horizontalAlignment: {
            const horizontal = root.alignment & (Qt.AlignLeft | Qt.AlignRight | Qt.AlignHCenter);
            return horizontal === Qt.AlignLeft ? Text.AlignLeft : horizontal === Qt.AlignRight ? Text.AlignRight : Text.AlignHCenter;
        }
        verticalAlignment: Text.AlignVCenter
        width: root.textWidth
        height: root.textHeight
        x: root.textUnderIcon ? root.combinedX + (root.combinedWidth - width) / 2
            : (root.control.mirrored ? root.combinedX : root.combinedX + root.combinedWidth - width)
        y: root.textUnderIcon ? root.combinedY + root.combinedHeight - height : root.combinedY + (root.combinedHeight - height) / 2
    }
}
