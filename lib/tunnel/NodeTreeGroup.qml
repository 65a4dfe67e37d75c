import QtQuick
import Morvaleq.Look

// An expandable row of the node tree: a flag and a title, and under it its
// region rows, node rows or nested groups.
Column {
    id: group
    property var entry: ({})
    property QtObject tree
    property bool expanded: entry.expanded === true

    objectName: "nodeGroup_" + (entry.label || "")
    width: parent ? parent.width : 0
    spacing: 6

    Rectangle {
        objectName: "nodeGroupHeader"
        width: group.width
        height: 48
        radius: 8
        color: Qt.rgba(1, 1, 1, 0.12)
        NodeFlag {
            id: flag
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            path: group.entry.flag || ""
            region: group.entry.region || ""
            tree: group.tree
        }
        Text {
            anchors.left: flag.right
            anchors.leftMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            text: group.entry.label || ""
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: 15
            font.bold: true
        }
        Icon {
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            codePoint: group.expanded ? 0xE5CE : 0xE5CF
            color: Theme.text
        }
        MouseArea {
            anchors.fill: parent
            onClicked: group.expanded = !group.expanded
        }
    }
    Column {
        visible: group.expanded
        x: 16
        width: group.width - 16
        spacing: 6
        Repeater {
            model: group.expanded ? (group.entry.children || []) : []
            delegate: Loader {
                required property var modelData
                width: parent ? parent.width : 0
                source: modelData.kind === "group" ? "NodeTreeGroup.qml" : "NodeTreeRow.qml"
                onLoaded: {
                    item.tree = group.tree
                    item.entry = modelData
                }
            }
        }
    }
}
