import QtQuick
import Morvaleq.Look

// A region row or a node row of the node tree: flag, label, selected mark.
Rectangle {
    id: row
    property var entry: ({})
    property QtObject tree
    readonly property bool isNode: entry.kind === "node"
    readonly property bool disabled: isNode && entry.disabled === true

    objectName: isNode ? "nodeRow_" + entry.region + "_" + entry.index : "nodeRegion_" + entry.region
    width: parent ? parent.width : 0
    height: 48
    radius: 8
    color: entry.selected ? Qt.rgba(0, 0.65, 0.36, 0.35) : Qt.rgba(1, 1, 1, 0.08)

    NodeFlag {
        id: flag
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        region: row.entry.region || ""
        path: row.entry.flag || ""
        tree: row.tree
    }
    Text {
        anchors.left: flag.right
        anchors.leftMargin: 12
        anchors.right: mark.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        text: row.entry.label || ""
        elide: Text.ElideRight
        color: row.disabled ? (row.entry.selected ? Theme.amber : Theme.red) : Theme.text
        font.family: Theme.fontFamily
        font.pixelSize: 15
    }
    Icon {
        id: mark
        visible: row.entry.selected === true
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        codePoint: 0xE5CA
        color: Theme.primary
    }
    MouseArea {
        anchors.fill: parent
        onClicked: row.isNode ? row.tree.tapNode(row.entry.region, row.entry.index) : row.tree.tapRegion(row.entry.region)
    }
}
