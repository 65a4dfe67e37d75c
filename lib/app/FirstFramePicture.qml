import QtQuick

// A picture of the first frame, asked for ahead of its screen; the preload
// gives it the screen's source and size.
Image {
    visible: false
    asynchronous: true
    fillMode: Image.PreserveAspectCrop
}
