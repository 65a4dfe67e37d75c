import QtQuick
import QtQuick.Controls
import Morvaleq.Look

// A button filled with a colour, without a border, at least 50 high, with a bold white label.
Button {
    id: button
    property color fill: Theme.primary
    property int labelSize: 20
    implicitHeight: Math.max(50, implicitContentHeight + topPadding + bottomPadding)
    leftPadding: 20
    rightPadding: 20
    background: Rectangle {
        radius: 4
        color: button.down ? Qt.darker(button.fill, 1.15) : button.fill
    }
    contentItem: Text {
        text: button.text
        color: "#FFFFFF"
        font.bold: true
        font.pixelSize: button.labelSize
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
    }
}
