import QtQuick
import QtQuick.Controls
import Morvaleq.Look
import Morvaleq.Ui

// The share page; `screenState` is its ShareScreen.
PageFrame {
    id: page
    property QtObject screenState

    readonly property int revision: (typeof localizer !== "undefined" && localizer) ? localizer.revision : 0
    function text(key) { return page.revision, localizer ? localizer.text(key) : key }

    title: text("share_title")

    Flickable {
        id: scroller
        objectName: "shareBody"
        anchors.fill: parent
        contentWidth: width
        contentHeight: body.height + 40
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: body
            x: 16
            y: 20
            width: scroller.width - 32
            spacing: 0

            Text {
                width: parent.width
                text: page.text("share_header")
                color: Theme.text
                font.bold: true
                font.pixelSize: 18
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            Item { width: 1; height: 20 }

            // The share card.
            Rectangle {
                width: parent.width
                height: shareCard.height + 32
                radius: 8
                color: Qt.rgba(1, 1, 1, 0.12)
                Column {
                    id: shareCard
                    x: 16
                    y: 16
                    width: parent.width - 32

                    // The area that the QR actions capture.
                    Item {
                        id: captureArea
                        objectName: "shareQrBlock"
                        Component.onCompleted: page.screenState.captureKey.target = captureArea
                        visible: page.screenState.hasReferralCode
                        width: parent.width
                        height: visible ? qrBlock.height : 0
                        Column {
                            id: qrBlock
                            width: parent.width
                            Rectangle {
                                objectName: "shareQrBox"
                                anchors.horizontalCenter: parent.horizontalCenter
                                width: 160
                                height: 160
                                color: "#FFFFFF"
                                QrCode {
                                    id: qr
                                    objectName: "shareQrCode"
                                    anchors.fill: parent
                                    visible: valid
                                    text: page.screenState.referralLink
                                }
                                Text {
                                    visible: !qr.valid
                                    anchors.fill: parent
                                    anchors.margins: 8
                                    text: page.screenState.referralLink
                                    color: "#000000"
                                    font.bold: true
                                    font.pixelSize: 16
                                    horizontalAlignment: Text.AlignHCenter
                                    verticalAlignment: Text.AlignVCenter
                                    wrapMode: Text.WrapAnywhere
                                }
                            }
                            Item { width: 1; height: page.screenState.referralLink !== "" ? 20 : 0 }
                            Text {
                                width: parent.width
                                text: page.text("share_code")
                                color: Theme.text
                                font.bold: true
                                font.pixelSize: 22
                                horizontalAlignment: Text.AlignHCenter
                            }
                            Item { width: 1; height: 10 }
                            Text {
                                objectName: "shareReferralCode"
                                width: parent.width
                                text: page.screenState.referralCode
                                color: Theme.text
                                font.bold: true
                                font.pixelSize: 40
                                horizontalAlignment: Text.AlignHCenter
                            }
                            Item { width: 1; height: 16 }
                        }
                    }
                    FilledButton {
                        objectName: "shareButton"
                        width: parent.width
                        height: 50
                        text: page.text("share_button")
                        onClicked: page.screenState.onShareButtonTap()
                    }
                }
            }

            Item { width: 1; height: 15 }
            PointsCard {
                width: parent.width
                screenState: page.screenState
                texts: page.revision
            }
            Item { width: 1; height: 15 }

            // The explanation card.
            Rectangle {
                width: parent.width
                height: explanation.height + 32
                radius: 8
                color: Qt.rgba(1, 1, 1, 0.12)
                Column {
                    id: explanation
                    x: 16
                    y: 16
                    width: parent.width - 32
                    spacing: 0
                    Text {
                        width: parent.width
                        text: page.text("referral_header")
                        color: Theme.text; font.bold: true; font.pixelSize: 22
                        horizontalAlignment: Text.AlignHCenter; wrapMode: Text.Wrap
                    }
                    Item { width: 1; height: 15 }
                    Text {
                        width: parent.width; text: page.text("share_method_header")
                        color: Theme.text; font.bold: true; font.pixelSize: 18; wrapMode: Text.Wrap
                    }
                    Text {
                        width: parent.width; text: page.text("share_method_body")
                        color: Theme.text; font.pixelSize: 16; wrapMode: Text.Wrap
                    }
                    Item { width: 1; height: 20 }
                    Text {
                        width: parent.width; text: page.text("point_reward_header")
                        color: Theme.text; font.bold: true; font.pixelSize: 18; wrapMode: Text.Wrap
                    }
                    Text {
                        width: parent.width; text: page.text("point_reward_body")
                        color: Theme.text; font.pixelSize: 16; wrapMode: Text.Wrap
                    }
                    Item { width: 1; height: 5 }
                    Text {
                        width: parent.width; text: page.text("point_reward_footnote")
                        color: Theme.text; font.pixelSize: 16; wrapMode: Text.Wrap
                    }
                    Item { width: 1; height: 20 }
                }
            }

            Item { width: 1; height: 20 }
            FilledButton {
                objectName: "shareHistoryButton"
                width: parent.width
                height: 50
                text: page.text("history_button")
                onClicked: page.screenState.onHistoryButtonTap()
            }
        }
    }
}
