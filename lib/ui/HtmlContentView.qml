import QtQuick
import Morvaleq.Ui

// An HTML text in the app's stylesheet; a tapped link opens outside the app.
Item {
    id: view
    property string html
    property var styles: ({})
    // True: only as wide as the text needs; false: the whole width.
    property bool shrinkWrap: false
    implicitWidth: text.implicitWidth
    implicitHeight: text.height

    HtmlContent {
        id: content
        html: view.html
        styles: view.styles
        basePixelSize: text.font.pixelSize
        maxImageWidth: Math.floor(view.width)
    }
    // A rich-text TextEdit sets its document to its own (empty) text when it
    // completes, wiping what was drawn into it before: the content draws
    // into the document only once the TextEdit is complete.
    Component.onCompleted: content.target = text.textDocument

    TextEdit {
        id: text
        objectName: "htmlText"
        width: view.shrinkWrap ? Math.min(implicitWidth, view.width) : view.width
        readOnly: true
        selectByMouse: false
        activeFocusOnPress: false
        textFormat: TextEdit.RichText
        wrapMode: TextEdit.Wrap
        font.pixelSize: 16
        onLinkActivated: (link) => content.openLink(link)

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.NoButton
            cursorShape: text.hoveredLink ? Qt.PointingHandCursor : Qt.ArrowCursor
        }
    }
}
