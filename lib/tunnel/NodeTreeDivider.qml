import QtQuick

// Above the administrators' list of every node.
Rectangle {
    objectName: "nodeTreeDivider"
    width: parent ? parent.width : 0
    height: 1
    color: Qt.rgba(1, 1, 1, 0.3)
}
