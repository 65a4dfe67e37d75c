import QtQuick
import Morvaleq.Look

// The daily check-in: an outlined button that loses its fill while the last
// check-in is less than a day old. A tap works in both looks.
Rectangle {
    id: button
    property QtObject checkIn
    property string label: ""

    objectName: "checkInButton"
    height: 42
    radius: 10
    color: button.checkIn && !button.checkIn.locked ? "#1F3044" : "transparent"
    border.color: Theme.primary
    border.width: 1

    Row {
        anchors.centerIn: parent
        spacing: 6
        Icon {
            objectName: "checkInIcon"
            anchors.verticalCenter: parent.verticalCenter
            codePoint: button.checkIn ? button.checkIn.icon : 0
            size: 20
            color: Theme.text
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: button.label
            color: Theme.text
            font.pixelSize: 10
            font.bold: true
        }
    }
    MouseArea {
        anchors.fill: parent
        onClicked: if (button.checkIn) button.checkIn.onCheckInTap()
    }
}
