import QtQuick
import Morvaleq.Look

// One advertisement of the content feed as a banner. The full view comes
// later; this one shows the item's title and closes on a tap.
Rectangle {
    id: view
    property var item: ({})
    signal closed()

    implicitHeight: 60
    color: Qt.rgba(1, 1, 1, 0.12)

    Text {
        anchors.centerIn: parent
        width: parent.width - 24
        text: view.item && view.item.title ? view.item.title : ""
        color: Theme.text
        font.pixelSize: 14
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
    }
}
