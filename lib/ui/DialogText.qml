import QtQuick

Text {
    property real pixelSize: 16
    property bool bold: false
    width: parent ? parent.width : implicitWidth
    wrapMode: Text.Wrap
    horizontalAlignment: Text.AlignHCenter
    font.pixelSize: pixelSize
    font.bold: bold
}
