import QtQuick
import Morvaleq.Look
import Morvaleq.Ui

// The server's notice as a ticker that scrolls to the left, 50 pixels a
// second, with a gap of 100 between repetitions (ticker.h: a step redraws
// the band alone, a whole pixel on).
Rectangle {
    id: bar
    property string text: ""
    signal tapped()

    height: 42
    color: Qt.rgba(1, 1, 1, 0.24)

    Ticker {
        objectName: "noticeBarText"
        anchors.fill: parent
        text: bar.text
        color: Theme.text
        font.pixelSize: 16
        gap: 100
        speed: 50
    }

    MouseArea {
        anchors.fill: parent
        onClicked: bar.tapped()
    }
}
