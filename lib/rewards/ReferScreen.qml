import QtQuick
import QtQuick.Controls
import Morvaleq.Look
import Morvaleq.Ui

// The refer page; `screenState` is its ReferScreen.
PageFrame {
    id: page
    property QtObject screenState

    readonly property int revision: (typeof localizer !== "undefined" && localizer) ? localizer.revision : 0
    function text(key) { return page.revision, localizer ? localizer.text(key) : key }

    title: text("computer_refer_mobile")

    Flickable {
        id: scroller
        objectName: "referBody"
        anchors.fill: parent
        contentWidth: width
        contentHeight: card.height + 32
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Rectangle {
            id: card
            x: 16
            y: 16
            width: scroller.width - 32
            height: content.height + 32
            radius: 8
            color: Qt.rgba(1, 1, 1, 0.12)

            Column {
                id: content
                x: 16
                y: 16
                width: parent.width - 32

                Item { width: 1; height: 30 }
                Text {
                    width: parent.width
                    text: page.text("refer_computer_body")
                    color: Theme.text
                    font.pixelSize: 16
                    horizontalAlignment: Text.AlignLeft
                    wrapMode: Text.Wrap
                }
                Item { width: 1; height: 40 }

                // The area that the QR actions capture.
                Item {
                    id: captureArea
                    Component.onCompleted: page.screenState.captureKey.target = captureArea
                    visible: page.screenState.link !== ""
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 160
                    height: visible ? 160 : 0
                    Rectangle {
                        objectName: "referQrBox"
                        anchors.fill: parent
                        color: "#FFFFFF"
                        QrCode {
                            id: qr
                            objectName: "referQrCode"
                            anchors.centerIn: parent
                            width: 150
                            height: 150
                            visible: valid
                            text: page.screenState.link
                        }
                        Text {
                            visible: !qr.valid
                            anchors.fill: parent
                            anchors.margins: 8
                            text: page.screenState.link
                            color: "#000000"
                            font.bold: true
                            font.pixelSize: 16
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            wrapMode: Text.WrapAnywhere
                        }
                    }
                }

                Column {
                    visible: linkField.text !== ""
                    width: parent.width
                    Item { width: 1; height: 20 }
                    TextField {
                        id: linkField
                        objectName: "referLinkField"
                        width: parent.width
                        readOnly: true
                        focus: true
                        text: page.screenState.link
                        font.bold: true
                        color: Theme.text
                        Component.onCompleted: if (text !== "") forceActiveFocus()
                    }
                    Item { width: 1; height: 15 }
                    Button {
                        id: copyButton
                        objectName: "referCopyButton"
                        anchors.horizontalCenter: parent.horizontalCenter
                        implicitHeight: Math.max(45, implicitContentHeight + topPadding + bottomPadding)
                        background: Rectangle {
                            radius: 4
                            color: copyButton.down ? Qt.darker(Theme.primary, 1.15) : Theme.primary
                        }
                        contentItem: Row {
                            spacing: 6
                            Icon {
                                anchors.verticalCenter: parent.verticalCenter
                                codePoint: 0xE190
                                size: 20
                                color: "#FFFFFF"
                            }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: page.text("copy_to_clipboard")
                                color: "#FFFFFF"
                                font.pixelSize: 12
                                horizontalAlignment: Text.AlignHCenter
                            }
                        }
                        onClicked: page.screenState.copyReferLink(linkField.text)
                    }
                }
                Item { width: 1; height: 10 }
            }
        }
    }
}
