import QtQuick
import Morvaleq.Shell

// An HTML text in the app's stylesheet; a tapped link opens outside the app.
Item {
    id: view
    property string html
    property var styles: ({})
    // True: only as wide as the text needs; false: the whole width.
    property bool shrinkWrap: false
    readonly property alias richText: content.richText
    implicitWidth: text.implicitWidth
    implicitHeight: text.height

    HtmlContent {
        id: content
        html: view.html
        styles: view.styles
        basePixelSize: text.font.pixelSize
        maxImageWidth: Math.floor(view.width)
    }

    Text {
        id: text
        objectName: "htmlText"
        width: view.shrinkWrap ? Math.min(implicitWidth, view.width) : view.width
        textFormat: Text.RichText
        wrapMode: Text.Wrap
        font.pixelSize: 16
        text: content.richText
        onLinkActivated: (link) => content.openLink(link)

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.NoButton
            cursorShape: text.hoveredLink ? Qt.PointingHandCursor : Qt.ArrowCursor
        }
    }
}
