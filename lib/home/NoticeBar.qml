import QtQuick
import Morvaleq.Look

// The server's notice as a ticker that scrolls to the left, 50 pixels a
// second, with a gap of 100 between repetitions. The text is drawn once into
// a layer that moves; the ticker stands still while the window is hidden or
// minimized, so that no frame is drawn for nobody.
Rectangle {
    id: bar
    property string text: ""
    signal tapped()

    height: 42
    color: Qt.rgba(1, 1, 1, 0.24)
    clip: true

    Row {
        id: ticker
        readonly property real cycle: first.width + spacing
        height: parent.height
        spacing: 100
        layer.enabled: true
        Text {
            id: first
            objectName: "noticeBarText"
            anchors.verticalCenter: parent.verticalCenter
            text: bar.text
            color: Theme.text
            font.pixelSize: 16
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: bar.text
            color: Theme.text
            font.pixelSize: 16
        }
        NumberAnimation on x {
            from: 0
            to: -ticker.cycle
            duration: Math.max(1, ticker.cycle / 50 * 1000)
            loops: Animation.Infinite
            running: bar.visible && bar.text !== "" && bar.Window.visibility !== Window.Hidden
                     && bar.Window.visibility !== Window.Minimized
        }
    }

    MouseArea {
        anchors.fill: parent
        onClicked: bar.tapped()
    }
}
