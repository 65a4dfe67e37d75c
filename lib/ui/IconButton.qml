import QtQuick
import Morvaleq.Look

// A round button with one icon glyph, as app bars carry them; the glyph is
// made only while the button shows, so a hidden one loads no icon font.
Item {
    id: button
    property int codePoint
    property color color: Theme.primary
    property real iconSize: 24
    readonly property bool down: mouse.pressed
    signal clicked()

    implicitWidth: 48
    implicitHeight: 48
    Accessible.role: Accessible.Button
    activeFocusOnTab: true

    Rectangle {
        anchors.centerIn: parent
        width: Math.min(parent.width, parent.height)
        height: width
        radius: width / 2
        color: button.color
        opacity: mouse.pressed ? 0.24 : mouse.containsMouse || button.activeFocus ? 0.12 : 0
    }
    Loader {
        anchors.centerIn: parent
        active: button.visible
        sourceComponent: Icon {
            codePoint: button.codePoint
            size: button.iconSize
            color: button.color
        }
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: button.clicked()
    }
    Keys.onSpacePressed: button.clicked()
    Keys.onReturnPressed: button.clicked()
}
