import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Morvaleq.Look

// The message dialog; its options arrive as the open dialog's model.
Item {
    id: popup
    required property QtObject dialog
    readonly property var options: dialog.model
    readonly property bool progress: options.progress
    readonly property color messageColor: progress ? "#FFFFFF" : "#000000"
    readonly property int messageAlignment: options.messageAlign === "left" ? Text.AlignLeft
                                          : options.messageAlign === "right" ? Text.AlignRight
                                          : options.messageAlign === "justify" ? Text.AlignJustify
                                          : options.messageAlign === "natural" ? Text.AlignLeft
                                          : Text.AlignHCenter

    // The shadow of the dialog's elevation, which shows only under a
    // transparent dialog: there it is all there is of the panel, and it keeps
    // the page behind from showing through the dialog's texts.
    Item {
        objectName: "popupShadow"
        visible: popup.progress
        anchors.fill: box
        Repeater {
            model: 4
            Rectangle {
                required property int index
                anchors.fill: parent
                anchors.margins: -4 * index
                radius: 4 + 4 * index
                color: Qt.rgba(0, 0, 0, index === 0 ? 0.5 : 0.1)
            }
        }
    }

    Rectangle {
        id: box
        objectName: "popupDialog"
        x: 40
        width: popup.width - 80
        height: Math.min(scroller.contentHeight, popup.height - 48)
        anchors.verticalCenter: parent.verticalCenter
        color: popup.progress ? "transparent" : "#FFFFFF"
        radius: 4
        // Controls on the white dialog take the light look.
        Material.theme: Material.Light
        Material.accent: Theme.primary

        // A tap inside the dialog is not a tap outside.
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

                Repeater {
                    model: popup.options.customBody ? popup.options.customBody : []
                    DialogView {
                        required property var modelData
                        width: body.width
                        view: modelData
                        dialog: popup.dialog
                    }
                }

                Item {
                    visible: !popup.options.customBody && !!popup.options.content
                    width: body.width
                    height: visible ? content.height + 40 : 0
                    DialogView {
                        id: content
                        y: 10
                        anchors.horizontalCenter: parent.horizontalCenter
                        view: popup.options.content
                        dialog: popup.dialog
                    }
                }

                Text {
                    objectName: "popupTitle"
                    visible: !popup.options.customBody && popup.options.title !== ""
                    width: body.width
                    text: popup.options.title
                    // Clear of the close icon in the corner, and still centred.
                    leftPadding: popup.options.closeIcon ? 24 : 0
                    rightPadding: leftPadding
                    color: popup.options.titleColor ? popup.options.titleColor : Theme.primary
                    font.bold: true
                    font.pixelSize: 26
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }

                Column {
                    objectName: "popupMessages"
                    visible: !popup.options.customBody && popup.options.messages.length > 0
                    width: body.width
                    topPadding: 10

                    Repeater {
                        model: popup.options.customBody ? [] : popup.options.messages
                        Column {
                            id: message
                            required property var modelData
                            required property int index
                            width: body.width

                            HtmlContentView {
                                objectName: "popupHtmlMessage"
                                visible: message.modelData.html
                                width: parent.width
                                html: message.modelData.html ? message.modelData.text : ""
                                shrinkWrap: false
                                styles: ({ "body": "font-size: 16px; line-height: 1.38; margin: 0px; color: "
                                                   + popup.messageColor })
                            }
                            Text {
                                objectName: "popupMessage"
                                visible: !message.modelData.html
                                width: parent.width
                                text: message.modelData.html ? "" : message.modelData.text
                                color: popup.messageColor
                                font.pixelSize: 16
                                wrapMode: Text.Wrap
                                horizontalAlignment: popup.messageAlignment
                            }
                            Item {
                                visible: message.index < popup.options.messages.length - 1
                                width: parent.width
                                height: visible ? 40 : 0
                                Rectangle {
                                    objectName: "popupDivider"
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: parent.width
                                    height: 2
                                    color: Theme.primary
                                }
                            }
                        }
                    }
                }

                Item {
                    visible: !popup.options.customBody && !popup.options.hideButton
                    width: body.width
                    height: visible ? button.height + 20 : 0
                    FilledButton {
                        id: button
                        objectName: "popupButton"
                        y: 20
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: popup.options.wideButton ? parent.width : Math.min(implicitWidth, parent.width)
                        text: popup.options.buttonLabel
                        onClicked: popup.dialog.close(true)
                    }
                }

                Item {
                    visible: !popup.options.customBody && popup.options.hasCheckbox
                    width: body.width
                    height: visible ? checkboxRow.height + 20 : 0
                    Row {
                        id: checkboxRow
                        y: 10
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: Math.min(parent.width, implicitWidth)
                        CheckBox {
                            id: checkbox
                            objectName: "popupCheckbox"
                            checked: popup.dialog.checked
                            onToggled: popup.dialog.setChecked(checked)
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Text {
                            objectName: "popupCheckboxLabel"
                            width: Math.min(implicitWidth, checkboxRow.parent.width - checkbox.width)
                            anchors.verticalCenter: parent.verticalCenter
                            text: popup.options.checkboxLabel
                            color: "#000000"
                            font.pixelSize: 14
                            wrapMode: Text.Wrap
                            MouseArea {
                                objectName: "popupCheckboxLabelArea"
                                anchors.fill: parent
                                cursorShape: Qt.PointingHandCursor
                                onClicked: popup.dialog.toggleChecked()
                            }
                        }
                    }
                }

                Item {
                    visible: !popup.options.customBody && !!popup.options.footer
                    width: body.width
                    height: visible ? footer.height + 20 : 0
                    DialogView {
                        id: footer
                        y: 20
                        width: parent.width
                        view: popup.options.footer
                        dialog: popup.dialog
                    }
                }
            }
        }

        Icon {
            objectName: "popupCloseIcon"
            visible: popup.options.closeIcon
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.margins: 10
            codePoint: popup.options.closeIconCodePoint
            size: 30
            color: "#000000"
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: popup.dialog.close()
            }
        }
    }
}
