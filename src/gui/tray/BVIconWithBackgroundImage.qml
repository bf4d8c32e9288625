// An image with a second one centred on it, shown only when it has a source.
import QtQuick

Image {
    id: root

    property alias icon: foregroundIcon

    cache: true
    mipmap: true
    fillMode: Image.PreserveAspectFit

    Image {
        id: foregroundIcon

        anchors.centerIn: parent
        visible: source.toString() !== ""
        cache: true
        mipmap: true
        fillMode: Image.PreserveAspectFit
    }
}
