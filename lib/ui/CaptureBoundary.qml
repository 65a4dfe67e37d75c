import QtQuick
import Morvaleq.Ui

// The area that a capture key marks: captureViewPng draws what it shows.
Item {
    id: boundary
    property string captureKey: ""

    onCaptureKeyChanged: ViewCapture.mark(captureKey, boundary)
    Component.onCompleted: ViewCapture.mark(captureKey, boundary)
    Component.onDestruction: ViewCapture.unmark(captureKey, boundary)
}
