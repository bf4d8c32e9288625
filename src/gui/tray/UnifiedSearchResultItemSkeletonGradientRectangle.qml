// The light band that sweeps over the loading skeleton.
import QtQuick
import Style

Rectangle {
    id: root

    readonly property color sweepColor: Style.darkMode ? Qt.lighter(palette.light, 1.2) : Qt.darker(palette.light, 1.1)

    gradient: Gradient {
        orientation: Gradient.Horizontal
        GradientStop { position: 0; color: "transparent" }
        GradientStop { position: 0.4; color: root.sweepColor }
        GradientStop { position: 0.6; color: root.sweepColor }
        GradientStop { position: 1.0; color: "transparent" }
    }

    NumberAnimation on x {
        from: -root.width
        to: root.width
        duration: 1000
        loops: Animation.Infinite
        running: true
    }
}
