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

    // The notice that confirms a copy or a save, at the foot of the page.
    Rectangle {
        objectName: "pageNotice"
        visible: !!overlay.service && overlay.service.notice !== ""
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: noticeText.implicitHeight + 28
        color: "#323232"
        Text {
            id: noticeText
            anchors.centerIn: parent
            width: parent.width - 32
            text: overlay.service ? overlay.service.notice : ""
            color: "#FFFFFF"
            font.pixelSize: 15
            wrapMode: Text.Wrap
            maximumLineCount: 4
            elide: Text.ElideRight
        }
    }
}
