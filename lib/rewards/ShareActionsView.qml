import QtQuick
import Morvaleq.Look
import Morvaleq.Ui

// The share actions dialog's body: its title, a close mark and one tile per action.
Item {
    id: view
    property QtObject dialog
    property QtObject actions
    property string title

    objectName: "shareActions"
    width: parent ? parent.width : 300
    height: column.height

    // The dialog's own light grey over the white box.
    Rectangle {
        anchors.fill: parent
        anchors.margins: -20
        radius: 8
        color: "#EEEEEE"
    }

    Column {
        id: column
        width: parent.width
        spacing: 20

        Text {
            width: parent.width
            text: view.title
            color: Theme.primary
            font.bold: true
            font.pixelSize: 26
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }

        Flow {
            id: tiles
            width: parent.width
            spacing: 10
            Repeater {
                model: view.actions ? view.actions.tiles : []
                Item {
                    required property var modelData
                    objectName: "shareActionTile"
                    property string action: modelData.action
                    width: 120
                    height: tile.height
                    Column {
                        id: tile
                        width: parent.width
                        spacing: 15
                        Image {
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: 80
                            height: 80
                            sourceSize.width: 160
                            sourceSize.height: 160
                            source: modelData.image
                            fillMode: Image.PreserveAspectFit
                        }
                        Text {
                            width: parent.width
                            text: modelData.label
                            color: "#000000"
                            font.bold: true
                            font.pixelSize: 16
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.Wrap
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: view.actions.runAction(parent.action)
                    }
                }
            }
            Item { width: 150; height: 1 }
        }
    }

    Icon {
        objectName: "shareActionsClose"
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: -10
        anchors.rightMargin: -10
        codePoint: 0xEF5A
        size: 30
        color: "#000000"
        MouseArea {
            anchors.fill: parent
            onClicked: if (view.actions) view.actions.close()
        }
    }
}
