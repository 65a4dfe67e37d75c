import QtQuick
import Morvaleq.Look
import Morvaleq.Ui

// A bulleted, underlined text that opens itself as a link, or else as a route.
Item {
    id: item
    property string text
    property color color: Theme.text
    implicitHeight: row.height + 10
    implicitWidth: row.implicitWidth

    Row {
        id: row
        y: 5
        width: item.width

        Text {
            id: bullet
            text: "• "
            color: item.color
        }
        Text {
            objectName: "bulletLinkText"
            width: row.width - bullet.width
            text: item.text
            color: item.color
            font.underline: true
            wrapMode: Text.Wrap
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: Links.openLink(item.text, "")
            }
        }
    }
}
