import QtQuick
import Morvaleq.Look

// The plan-usage card's place on the home screen; the card itself comes later.
Rectangle {
    objectName: "planUsageCard"
    height: 42
    radius: 10
    color: "transparent"
    border.color: Qt.rgba(1, 1, 1, 0.6)
    border.width: 1

    Icon {
        anchors.centerIn: parent
        codePoint: 0xE660
        color: Theme.text
    }
}
