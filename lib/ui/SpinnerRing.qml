import QtQuick
import Morvaleq.Ui

// A ring of short arcs that turns around its child (the connect button).
Item {
    id: ring
    default property alias child: holder.data
    property real size: 100
    property real padding: 0
    property alias color: arcs.color
    property alias strokeWidth: arcs.strokeWidth
    property alias arcCount: arcs.arcCount
    property alias spinning: arcs.spinning
    property alias reversed: arcs.reversed
    readonly property alias angle: arcs.angle
    readonly property alias controller: arcs.controller
    width: size
    height: size

    Item {
        id: holder
        anchors.fill: parent
        anchors.margins: ring.padding
    }
    SpinnerRingItem {
        id: arcs
        objectName: "spinnerArcs"
        anchors.fill: parent
    }
}
