import QtQuick

// The open dialogs of the dialog service, each over its barrier, newest on top.
Item {
    id: overlay
    property QtObject service

    Repeater {
        model: overlay.service ? overlay.service.openDialogs : []

        delegate: Item {
            id: layer
            required property QtObject modelData
            objectName: "dialogLayer"
            width: overlay.width
            height: overlay.height

            Rectangle {
                objectName: "dialogBarrier"
                anchors.fill: parent
                color: layer.modelData.barrierColor

                MouseArea {
                    anchors.fill: parent
                    onClicked: layer.modelData.tapOutside()
                }
            }

            Loader {
                id: view
                anchors.fill: parent
                Component.onCompleted: setSource(layer.modelData.kind === "confirm" ? "ConfirmDialog.qml"
                                                                                   : "PopupDialog.qml",
                                                 { dialog: layer.modelData })
            }
        }
    }
}
