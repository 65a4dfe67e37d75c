import QtQuick

// A line across the sheet with a word in its middle.
Item {
    property string label
    width: parent ? parent.width : implicitWidth
    height: word.implicitHeight + 24

    Rectangle {
        anchors.left: parent.left
        anchors.right: word.left
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        height: 1
        color: "#BDBDBD"
    }
    Text {
        id: word
        objectName: "guestSheetDivider"
        anchors.centerIn: parent
        text: parent.label
        color: "#757575"
        font.pixelSize: 14
    }
    Rectangle {
        anchors.left: word.right
        anchors.leftMargin: 10
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        height: 1
        color: "#BDBDBD"
    }
}
