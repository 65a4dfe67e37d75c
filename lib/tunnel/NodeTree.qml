import QtQuick
import Morvaleq.Look

// The regions and nodes of one node type in one scrolling column.
ListView {
    id: list
    property QtObject tree

    objectName: "nodeTree_" + (tree ? tree.type : "")
    clip: true
    spacing: 8
    topMargin: 12
    bottomMargin: 12
    leftMargin: 16
    rightMargin: 16
    model: tree ? tree.rows : []
    delegate: Loader {
        required property var modelData
        width: list.width - list.leftMargin - list.rightMargin
        source: modelData.kind === "group" ? "NodeTreeGroup.qml"
              : modelData.kind === "divider" ? "NodeTreeDivider.qml" : "NodeTreeRow.qml"
        onLoaded: {
            if (item.tree !== undefined) item.tree = list.tree
            if (item.entry !== undefined) item.entry = modelData
        }
    }
}
