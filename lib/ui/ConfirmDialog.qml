import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Morvaleq.Look

// The two-button confirmation; its fields arrive as the open dialog's model.
Item {
    id: confirm
    required property QtObject dialog
    readonly property var options: dialog.model

    Rectangle {
        objectName: "confirmDialog"
        x: 40
        width: confirm.width - 80
        height: Math.min(scroller.contentHeight, confirm.height - 48)
        anchors.verticalCenter: parent.verticalCenter
        color: "#FFFFFF"
        radius: 8
        Material.theme: Material.Light
        Material.accent: Theme.primary

        MouseArea {
            anchors.fill: parent
        }

        ScrollHintView {
            id: scroller
            anchors.fill: parent
            padding: 20

            Column {
                id: body
                width: scroller.availableWidth

                Text {
                    objectName: "confirmTitle"
                    width: body.width
                    text: confirm.options.title
                    color: Theme.primary
                    font.bold: true
                    font.pixelSize: 26
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }
                Item {
                    width: 1
                    height: confirm.options.body.length > 0 ? 20 : 0
                }
                Repeater {
                    model: confirm.options.body
                    DialogView {
                        required property var modelData
                        anchors.horizontalCenter: body.horizontalCenter
                        width: body.width
                        view: modelData
                        dialog: confirm.dialog
                    }
                }
                Item {
                    width: 1
                    height: 20
                }
                Item {
                    id: buttons
                    // The buttons go to both ends, the cancel button onto a second line when they do not fit.
                    readonly property bool wrapped: confirmButton.implicitWidth + cancelButton.implicitWidth + 15 > width
                    width: body.width
                    height: wrapped && cancelButton.visible ? confirmButton.height + 15 + cancelButton.height
                                                            : confirmButton.height

                    Button {
                        id: confirmButton
                        objectName: "confirmButton"
                        flat: true
                        anchors.left: parent.left
                        contentItem: Text {
                            text: confirm.options.confirmLabel
                            color: confirm.options.confirmColor ? confirm.options.confirmColor : Theme.primary
                            font.bold: true
                            font.pixelSize: 20
                        }
                        onClicked: confirm.dialog.close(true)
                    }
                    Button {
                        id: cancelButton
                        objectName: "cancelButton"
                        visible: confirm.options.showCancel
                        flat: true
                        anchors.right: parent.right
                        y: buttons.wrapped ? confirmButton.height + 15 : 0
                        contentItem: Text {
                            text: confirm.options.cancelLabel
                            color: "#000000"
                            font.bold: true
                            font.pixelSize: 20
                        }
                        onClicked: confirm.dialog.close()
                    }
                }
            }
        }
    }
}
