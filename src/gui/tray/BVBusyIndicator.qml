// A busy indicator drawn from a theme SVG in the given colour, turning while it runs.
import QtQuick
import QtQuick.Controls

BusyIndicator {
    id: root

    // Empty for the image's own colours.
    property var color: palette.windowText
    property string imageSource: "image://svgimage-custom-color/change.svg/"
    property int imageSourceSizeWidth: 64
    property int imageSourceSizeHeight: 64

    contentItem: Image {
        id: contentImage

        horizontalAlignment: Image.AlignHCenter
        verticalAlignment: Image.AlignVCenter
        source: root.color && root.color.toString() !== "" && root.imageSource.startsWith("image://svgimage-custom-color/")
            ? root.imageSource + root.color.toString() : root.imageSource
        sourceSize.width: root.imageSourceSizeWidth
        sourceSize.height: root.imageSourceSizeHeight
        fillMode: Image.PreserveAspectFit
        mipmap: true

        RotationAnimator {
            target: contentImage
            running: root.running
            onRunningChanged: contentImage.rotation = 0
            from: 0
            to: 360
            loops: Animation.Infinite
            duration: 3000
        }
    }
}
