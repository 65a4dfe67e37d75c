import QtQuick
import Morvaleq.Look
import Morvaleq.Ui

// A wide action button that shrinks into a round busy indicator while its
// screen works; the screen owns and drives `controller`.
Rectangle {
    id: header
    property AnimationController controller
    property string title
    signal tap()

    width: ShrinkingHeaderMetrics.widthAt(controller ? controller.value : 0)
    height: 50
    radius: 25
    color: Theme.primary

    Text {
        objectName: "shrinkingHeaderTitle"
        visible: header.width > 75
        anchors.centerIn: parent
        width: parent.width - 20
        text: header.title
        color: "#FFFFFF"
        font.bold: true
        font.pixelSize: 20
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
    }
    ProgressRing {
        objectName: "shrinkingHeaderProgress"
        visible: header.width <= 75
        anchors.centerIn: parent
        width: 30
        height: 30
        strokeWidth: 1
        color: "#FFFFFF"
    }
    MouseArea {
        anchors.fill: parent
        onClicked: header.tap()
    }
}
