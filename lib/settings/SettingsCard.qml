import QtQuick
import QtQuick.Controls
import Morvaleq.Look
import Morvaleq.Ui

// One row of the settings pages on its own card: a bold title, an optional
// subtitle, and a switch or a forward arrow at the end.
Rectangle {
    id: card
    property string title: ""
    property string subtitle: ""
    property color subtitleColor: Theme.text
    // "switch", "arrow" or "".
    property string trailing: "arrow"
    property bool checked: false
    signal tapped()
    signal toggled(bool value)

    width: parent ? parent.width : 0
    height: Math.max(64, texts.implicitHeight + 24)
    radius: 8
    color: Qt.rgba(1, 1, 1, 0.08)

    Column {
        id: texts
        anchors.left: parent.left
        anchors.leftMargin: 16
        anchors.right: end.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
        Text {
            objectName: card.objectName + "Title"
            width: parent.width
            text: card.title
            color: Theme.text
            font.family: Theme.fontFamily
            font.bold: true
            font.pixelSize: 16
            wrapMode: Text.Wrap
        }
        Text {
            objectName: card.objectName + "Subtitle"
            width: parent.width
            visible: card.subtitle !== ""
            text: card.subtitle
            color: card.subtitleColor
            font.family: Theme.fontFamily
            font.pixelSize: 14
            wrapMode: Text.Wrap
        }
    }

    MouseArea {
        anchors.fill: parent
        enabled: card.trailing === "arrow"
        onClicked: card.tapped()
    }

    Item {
        id: end
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        width: card.trailing === "switch" ? toggle.width : (card.trailing === "arrow" ? 24 : 0)
        height: parent.height
        Icon {
            objectName: card.objectName + "Arrow"
            visible: card.trailing === "arrow"
            anchors.centerIn: parent
            codePoint: 0xE5E1
            color: Theme.text
        }
        Switch {
            id: toggle
            objectName: card.objectName + "Switch"
            visible: card.trailing === "switch"
            anchors.centerIn: parent
            checked: card.checked
            onToggled: {
                const value = checked
                // The state decides; the binding comes back with its answer.
                checked = Qt.binding(function() { return card.checked })
                card.toggled(value)
            }
        }
    }
}
