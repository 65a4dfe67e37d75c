import QtQuick
import Morvaleq.Look

// The selected node's card on the home screen: its name, and a tap that
// opens the node list. The full card comes later.
Rectangle {
    id: card
    objectName: "selectedNodeCard"
    property string nodeName: ""
    signal tapped()

    height: 56
    radius: 12
    color: Qt.rgba(1, 1, 1, 0.12)
    border.color: Qt.rgba(1, 1, 1, 0.3)
    border.width: 1

    Row {
        anchors.left: parent.left
        anchors.leftMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            codePoint: 0xE3AC
            color: Theme.primary
        }
        Text {
            objectName: "selectedNodeName"
            anchors.verticalCenter: parent.verticalCenter
            width: card.width - 110
            text: card.nodeName
            color: Theme.text
            font.pixelSize: 16
            font.bold: true
            elide: Text.ElideRight
        }
    }
    Icon {
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        codePoint: 0xF05BD
        color: Theme.text
    }
    MouseArea {
        anchors.fill: parent
        onClicked: card.tapped()
    }
}
