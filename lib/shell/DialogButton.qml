import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// A filled button as wide as the dialog that closes it with `result`.
Button {
    id: button
    property QtObject dialog
    property string label
    property color fill
    property var result
    objectName: "dialogFooterButton"
    width: parent ? parent.width : implicitWidth
    implicitHeight: Math.max(50, implicitContentHeight + topPadding + bottomPadding)
    leftPadding: 20
    rightPadding: 20
    Material.background: fill
    Material.elevation: 0
    contentItem: Text {
        text: button.label
        color: "#FFFFFF"
        font.bold: true
        font.pixelSize: 20
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
    }
    onClicked: if (dialog) dialog.close(result)
}
