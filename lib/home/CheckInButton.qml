import QtQuick
import Morvaleq.Look

// The daily check-in's place on the home screen; the check-in itself comes later.
Rectangle {
    objectName: "checkInButton"
    height: 42
    radius: 10
    color: "transparent"
    border.color: Qt.rgba(1, 1, 1, 0.6)
    border.width: 1

    Icon {
        anchors.centerIn: parent
        codePoint: 0xE159
        color: Theme.text
    }
}
