import QtQuick
import Morvaleq.Look

// "No account yet?" in bold and a text button that closes the sheet with `result`.
Item {
    id: row
    property QtObject dialog
    property string question
    property string action
    property var result
    width: parent ? parent.width : implicitWidth
    height: line.implicitHeight + 16

    Row {
        id: line
        anchors.centerIn: parent
        spacing: 6
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: row.question
            color: "#000000"
            font.bold: true
            font.pixelSize: 15
        }
        Text {
            objectName: "guestSheetSignUp"
            anchors.verticalCenter: parent.verticalCenter
            text: row.action
            color: Theme.primary
            font.pixelSize: 15
            MouseArea {
                anchors.fill: parent
                anchors.margins: -8
                onClicked: if (row.dialog) row.dialog.close(row.result)
            }
        }
    }
}
