import QtQuick
import Morvaleq.Look
import Morvaleq.Ui

// The big round connect button. Its colour, ring, picture and glow come from
// the home screen's state; a tap is the state's to handle.
Item {
    id: button
    property color color: Theme.primary
    property bool fullStrength: false
    // An asset path ("assets/images/icons/connection.png").
    property string image: ""
    property bool spinning: false
    property bool reversed: false
    property int arcCount: 12
    property bool glowing: false
    signal tapped()

    width: 150
    height: 150

    // The glow of a counted connection: the button's colour fading out over
    // the spread and the blur around the disk. Made only while it shows, so
    // that its picture is not kept for a button that does not glow.
    Loader {
        anchors.centerIn: parent
        active: button.glowing
        sourceComponent: Canvas {
            id: glow
            objectName: "connectGlow"
            readonly property real spread: 70
            readonly property real blur: 30
            width: button.width + 2 * (spread + blur)
            height: width
            onPaint: {
                const context = getContext("2d")
                context.reset()
                const centre = width / 2
                const inner = button.width / 2
                const gradient = context.createRadialGradient(centre, centre, inner * 0.8, centre, centre, centre)
                gradient.addColorStop(0, Qt.rgba(button.color.r, button.color.g, button.color.b, 0.75))
                gradient.addColorStop(spread / (centre - inner * 0.8) * 0.5, Qt.rgba(button.color.r, button.color.g, button.color.b, 0.3))
                gradient.addColorStop(1, Qt.rgba(button.color.r, button.color.g, button.color.b, 0))
                context.fillStyle = gradient
                context.beginPath()
                context.arc(centre, centre, centre, 0, 2 * Math.PI)
                context.fill()
            }
            Connections {
                target: button
                function onColorChanged() { glow.requestPaint() }
            }
        }
    }

    Item {
        objectName: "connectButtonFace"
        anchors.fill: parent
        opacity: button.fullStrength ? 1 : 0.5

        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: Qt.rgba(0, 0, 0, 0.35)
            border.color: button.color
            border.width: 2
        }
        SpinnerRing {
            id: ring
            objectName: "connectRing"
            anchors.centerIn: parent
            size: 140
            strokeWidth: 10
            color: button.color
            spinning: button.spinning
            reversed: button.reversed
            arcCount: button.arcCount

            Image {
                objectName: "connectPicture"
                anchors.centerIn: parent
                width: 64
                height: 64
                sourceSize: Qt.size(width, height)
                source: button.image === "" ? "" : "qrc:/" + button.image
                fillMode: Image.PreserveAspectFit
                smooth: true
            }
        }
    }

    MouseArea {
        objectName: "connectButton"
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: button.tapped()
    }
}
