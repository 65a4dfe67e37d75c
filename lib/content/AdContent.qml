import QtQuick
import Morvaleq.Ui

// What an advertisement shows: its picture from the image cache, or its HTML
// body on white; the body also stands in for a picture that cannot be loaded.
// The whole of it is one tap area.
Item {
    id: content
    property QtObject ad
    // An overlay's text is at least this high.
    property real minimumTextHeight: 0
    property bool imageFailed: false

    readonly property bool showImage: !!ad && ad.contentKind === "image" && !imageFailed
    readonly property bool showText: !!ad && ad.body !== ""
                                     && (ad.contentKind === "text" || (ad.contentKind === "image" && imageFailed))
    // The picture's own size: an Image that fits its picture rewrites its
    // implicit size from the width it is given, which would loop back here.
    readonly property real naturalWidth: picture.sourceSize.width
    readonly property real pictureRatio: naturalWidth > 0 ? picture.sourceSize.height / naturalWidth : 0

    // The text's room inside its white box, so that it never meets the
    // window's edge (banners span the page) or the dialog's.
    readonly property real textInset: 16

    implicitWidth: showImage ? naturalWidth : width
    implicitHeight: showImage ? (picture.status === Image.Ready ? Math.round(pictureWidth() * pictureRatio) : 0)
                              : showText ? Math.max(minimumTextHeight, html.implicitHeight + textInset) : 0

    function pictureWidth() {
        return content.ad && content.ad.stretch ? content.width : Math.min(content.naturalWidth, content.width)
    }

    onAdChanged: imageFailed = false

    Image {
        id: picture
        objectName: "adPicture"
        visible: content.showImage && status === Image.Ready
        anchors.centerIn: parent
        width: content.ad && content.ad.stretch ? content.width : content.pictureWidth()
        height: content.ad && content.ad.stretch ? content.height : Math.round(width * content.pictureRatio)
        source: content.showImage ? content.ad.imageSource : ""
        asynchronous: true
        fillMode: content.ad && content.ad.cover ? Image.PreserveAspectCrop
                                                 : content.ad && content.ad.stretch ? Image.Stretch
                                                                                    : Image.PreserveAspectFit
        clip: true
        // The image cache hands a blank pixel for a picture it cannot load.
        onStatusChanged: if (status === Image.Error || (status === Image.Ready && sourceSize.width <= 1))
                             content.imageFailed = true
    }

    Rectangle {
        objectName: "adText"
        anchors.fill: parent
        visible: content.showText
        color: "#FFFFFF"
        HtmlContentView {
            id: html
            objectName: "adTextBody"
            x: content.textInset
            width: parent.width - 2 * content.textInset
            anchors.verticalCenter: parent.verticalCenter
            html: content.showText ? content.ad.body : ""
            styles: ({ "body": "font-size: 16px; line-height: 1.38; margin: 0px; color: #000000; background-color: #FFFFFF" })
        }
    }

    MouseArea {
        objectName: "adTapArea"
        anchors.fill: parent
        cursorShape: content.ad && content.ad.hasLink ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: if (content.ad) content.ad.tap()
    }
}
