import QtQuick

Text {
    property real pixelSize: 16
    width: parent ? parent.width : implicitWidth
    wrapMode: Text.Wrap
    horizontalAlignment: Text.AlignHCenter
    font.pixelSize: pixelSize
}
