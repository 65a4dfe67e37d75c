import QtQuick
import Morvaleq.Content

// One advertisement as a banner in a page region. `item` is the entry that
// the host picked; `closed` asks the host to pick again.
Item {
    id: view
    objectName: "adView"
    property var item: ({})
    readonly property QtObject adState: ad
    signal closed()

    implicitHeight: content.implicitHeight

    AdViewState {
        id: ad
        entry: view.item
        onClosed: view.closed()
    }

    AdContent {
        id: content
        anchors.fill: parent
        ad: ad
    }
}
