import QtQuick
import Morvaleq.Look

// One glyph of the icon font, named by the app's code point (Icon { codePoint: 0xE159; size: 60 }).
// An unknown code point draws nothing.
Text {
    property int codePoint
    property real size: 24

    width: size
    height: size
    text: Icons.glyph(codePoint)
    color: Theme.text
    font.family: Icons.fontFamily
    font.pixelSize: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
}
