import QtQuick
import Morvaleq.Look

// A round button with one icon glyph, as app bars carry them; the glyph is
// made only while the button shows, so a hidden one loads no icon font.
Item {
    id: button
    property int codePoint
    property color color: Theme.primary
    property real iconSize: 24
    // A hint shown while the pointer rests on the button; none when empty.
    property string toolTip: ""
    // Off while something lies over the button.
    property bool toolTipAllowed: true
    readonly property bool hovered: mouse.containsMouse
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
    // Over the window's content, above the button, or below it where the
    // window leaves no room above.
    Loader {
        active: button.toolTip !== "" && button.toolTipAllowed && button.hovered && !!button.Window.contentItem
        sourceComponent: Rectangle {
            objectName: "iconButtonToolTip"
            readonly property point origin: button.mapToItem(parent, 0, 0)
            parent: button.Window.contentItem
            z: 1000
            width: hint.implicitWidth + 32
            height: Math.max(32, hint.implicitHeight + 16)
            x: Math.max(12, Math.min(parent.width - width - 12, origin.x + (button.width - width) / 2))
            y: origin.y - height - 24 >= 12 ? origin.y - height - 24 : origin.y + button.height + 8
            radius: 2
            color: "#616161"
            opacity: 0.9
            Text {
                id: hint
                anchors.centerIn: parent
                text: button.toolTip
                color: "#FFFFFF"
                font.pixelSize: 14
            }
        }
    }
    Keys.onSpacePressed: button.clicked()
    Keys.onReturnPressed: button.clicked()
}
