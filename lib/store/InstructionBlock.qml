import QtQuick
import Morvaleq.Look
import Morvaleq.Ui

// One instruction text of the payment-pending page: HTML through the HTML
// view, plain text centred unless it is a numbered list. In the page's text
// colour unless told otherwise: the page is dark.
Item {
    id: root
    property var block: ({ text: "", html: false, leftAligned: false })
    property color color: Theme.text
    property int pixelSize: 14
    property bool bold: false
    property real lineHeight: 1.0
    visible: !!block && block.text !== ""
    implicitHeight: visible ? (block.html ? html.implicitHeight : plain.implicitHeight) : 0

    Text {
        id: plain
        visible: !root.block.html
        width: parent.width
        textFormat: Text.PlainText
        text: root.block.text
        color: root.color
        font.family: Theme.fontFamily
        font.pixelSize: root.pixelSize
        font.bold: root.bold
        lineHeight: root.lineHeight
        wrapMode: Text.Wrap
        horizontalAlignment: root.block.leftAligned ? Text.AlignLeft : Text.AlignHCenter
    }
    HtmlContentView {
        id: html
        visible: root.block.html
        width: parent.width
        html: root.block.html ? root.block.text : ""
        styles: ({ "body": "margin: 0px; color: " + root.color + "; line-height: " + root.lineHeight })
    }
}
