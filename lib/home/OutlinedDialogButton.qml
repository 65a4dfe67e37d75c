import QtQuick
import QtQuick.Controls
import Morvaleq.Look

// An outlined button as wide as the dialog that closes it with `result`.
Button {
    id: button
    property QtObject dialog
    property string label
    property var result
    objectName: "dialogOutlinedButton"
    width: parent ? parent.width : implicitWidth
    implicitHeight: Math.max(50, implicitContentHeight + topPadding + bottomPadding)
    text: label
    background: Rectangle {
        radius: 4
        color: button.down ? Qt.rgba(0, 0, 0, 0.06) : "transparent"
        border.color: Theme.primary
        border.width: 1
    }
    contentItem: Text {
        text: button.text
        color: Theme.primary
        font.bold: true
        font.pixelSize: 18
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
    }
    onClicked: if (dialog) dialog.close(result)
}
