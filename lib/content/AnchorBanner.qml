import QtQuick

// An anchored banner pinned over the edge of a page: at most `maxHeight`
// high, clipped, and measured so that the page can keep room for it.
Item {
    id: anchor
    property var item: ({})
    property bool active: false
    property real maxHeight: 90
    signal closed()
    signal measured(real height)

    visible: active
    height: active && banner.item ? Math.min(banner.item.implicitHeight, maxHeight) : 0
    clip: true
    onHeightChanged: anchor.measured(height)

    Loader {
        id: banner
        anchors.fill: parent
        active: anchor.active
        sourceComponent: AdView {
            item: anchor.item
            onClosed: anchor.closed()
        }
    }
}
