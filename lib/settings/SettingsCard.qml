import QtQuick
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
            codePoint: 0xE09C
            color: Theme.text
        }
        // Drawn here rather than by the controls' style, whose handle needs a
        // graphics effect that not every renderer has.
        Rectangle {
            id: toggle
            objectName: card.objectName + "Switch"
            readonly property bool checked: card.checked
            visible: card.trailing === "switch"
            anchors.centerIn: parent
            width: 44
            height: 24
            radius: 12
            color: checked ? Theme.accent : Qt.rgba(1, 1, 1, 0.3)
            Rectangle {
                y: 2
                x: toggle.checked ? toggle.width - width - 2 : 2
                width: 20
                height: 20
                radius: 10
                color: "white"
            }
            MouseArea {
                anchors.fill: parent
                // The state decides; the switch follows its answer.
                onClicked: card.toggled(!card.checked)
            }
        }
    }
}
