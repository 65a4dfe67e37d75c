import QtQuick
import QtQuick.Controls
import Morvaleq.Look
import Morvaleq.Ui

// The node list: each region with its nodes; a tap selects one and returns.
PageFrame {
    id: page
    objectName: "nodesScreen"
    property QtObject screenState

    readonly property int revision: (typeof localizer !== "undefined" && localizer) ? localizer.revision : 0
    title: { revision; return localizer ? localizer.text("no_location_msg_button", {}, "") : "" }

    ListView {
        id: regionList
        objectName: "nodeRegions"
        anchors.fill: parent
        anchors.margins: 16
        clip: true
        spacing: 12
        model: page.screenState ? page.screenState.regions : []

        delegate: Column {
            id: regionItem
            required property var modelData
            width: regionList.width
            spacing: 4

            Row {
                spacing: 8
                Text {
                    text: regionItem.modelData.name
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: 15
                    font.bold: true
                }
                Text {
                    anchors.baseline: parent.children[0].baseline
                    text: regionItem.modelData.type.toUpperCase()
                    color: Theme.primaryLight
                    font.family: Theme.fontFamily
                    font.pixelSize: 11
                }
            }
            Repeater {
                model: modelData.nodes
                delegate: Rectangle {
                    required property var modelData
                    objectName: "node_" + modelData.name
                    width: regionList.width
                    height: 44
                    radius: 8
                    color: modelData.selected ? Qt.rgba(0, 0.65, 0.36, 0.35) : Qt.rgba(1, 1, 1, 0.08)
                    signal clicked()
                    onClicked: page.screenState.choose(regionItem.modelData.type, regionItem.modelData.region, modelData.index)

                    Text {
                        anchors.left: parent.left
                        anchors.leftMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        text: modelData.name
                        color: Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: 14
                    }
                    Icon {
                        visible: modelData.selected
                        anchors.right: parent.right
                        anchors.rightMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        codePoint: 0xE5CA
                        color: Theme.primary
                    }
                    MouseArea {
                        anchors.fill: parent
                        enabled: page.screenState && !page.screenState.busy
                        onClicked: parent.clicked()
                    }
                }
            }
        }
    }
}
