// A menu as wide as its widest item.
import QtQuick
import QtQuick.Controls

Menu {
    width: {
        let result = 0;
        let padding = 0;
        for (let i = 0; i < count; ++i) {
            const item = itemAt(i);
            // A separator or an item being made has no content to measure yet.
            if (!item || !item.contentItem)
                continue;
            result = Math.max(item.contentItem.implicitWidth, result);
            padding = Math.max(item.padding, padding);
        }
        // The menu's own frame comes off its items' width.
        return result + padding * 2 + leftPadding + rightPadding;
    }
}
