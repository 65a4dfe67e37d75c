import QtQuick

// A picture drawn in one colour: its opaque pixels take `tint`, its
// transparent ones stay transparent.
Canvas {
    id: canvas
    objectName: "tintedImage"
    property url source
    property color tint: "#000000"

    onSourceChanged: loadImage(source)
    onTintChanged: requestPaint()
    onImageLoaded: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()
    Component.onCompleted: loadImage(source)

    onPaint: {
        const context = getContext("2d");
        context.reset();
        if (!isImageLoaded(source))
            return;
        context.drawImage(source, 0, 0, width, height);
        context.globalCompositeOperation = "source-in";
        context.fillStyle = tint;
        context.fillRect(0, 0, width, height);
    }
}
