import QtQuick

// A region's flag, 30 high; one that does not load is reported, and the tree
// then names the brand's flag in its place.
Image {
    id: flag
    property string region: ""
    property string path: ""
    property QtObject tree

    height: 30
    width: 45
    fillMode: Image.PreserveAspectFit
    // Scaled once when loaded, as finely as the screen shows it: the bundle's
    // flags are drawn for larger sizes.
    sourceSize: Qt.size(Math.ceil(width * Screen.devicePixelRatio), Math.ceil(height * Screen.devicePixelRatio))
    source: path === "" ? "" : "qrc:/" + path
    onStatusChanged: if (status === Image.Error && tree) tree.flagFailed(region)
}
