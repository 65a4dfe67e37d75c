import QtQuick
import Morvaleq.Ui

// A picture drawn in one colour: its opaque pixels take `tint`, its
// transparent ones stay transparent. Drawn in the frame that shows it.
TintedPicture {
    objectName: "tintedImage"
}
