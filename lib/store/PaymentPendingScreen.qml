import QtQuick
import QtQuick.Controls
import Morvaleq.Look
import Morvaleq.Ui

// The payment-pending page; `screenState` is its PaymentPendingScreen.
PageFrame {
    id: page
    objectName: "paymentPendingScreen"
    property QtObject screenState
    readonly property QtObject s: screenState

    title: s ? s.title : ""

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: body.implicitHeight + 40
        clip: true

        Column {
            id: body
            x: 20
            y: 20
            width: scroller.width - 40
            spacing: 0

            Rectangle {
                objectName: "paymentAlert"
                visible: !!page.s && page.s.alert.text !== ""
                width: parent.width
                height: visible ? alertText.implicitHeight + 32 : 0
                color: "#FFF8E1"
                InstructionBlock {
                    id: alertText
                    x: 16
                    y: 16
                    width: parent.width - 32
                    block: page.s ? page.s.alert : ({ text: "" })
                    color: "#8D6E00"
                    lineHeight: 1.15
                }
            }
            Item { width: 1; height: page.s && page.s.alert.text !== "" ? 15 : 0 }

            InstructionBlock {
                objectName: "paymentHeadnote"
                width: parent.width
                block: page.s ? page.s.headnote : ({ text: "" })
                bold: true
                pixelSize: 16
            }
            Item { width: 1; height: page.s && page.s.headnote.text !== "" ? 15 : 0 }

            Column {
                objectName: "usdtBlock"
                visible: !!page.s && page.s.isUsdt
                width: parent.width
                spacing: 6
                Row {
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: !!page.s && page.s.amountText !== ""
                    spacing: 6
                    Text {
                        objectName: "usdtAmount"
                        text: page.s ? page.s.amountText : ""
                        color: Theme.primary
                        font.family: Theme.fontFamily
                        font.pixelSize: 34
                    }
                    Text {
                        anchors.baseline: parent.children[0].baseline
                        text: "USDT"
                        color: Theme.primary
                        font.family: Theme.fontFamily
                        font.pixelSize: 18
                    }
                }
                Row {
                    objectName: "usdtAddressRow"
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: !!page.s && page.s.payUrl !== ""
                    spacing: 6
                    Text {
                        objectName: "usdtAddress"
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.min(implicitWidth, body.width - 40)
                        textFormat: Text.PlainText
                        text: page.s ? page.s.payUrl : ""
                        color: Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: 14
                        font.bold: true
                        wrapMode: Text.WrapAnywhere
                    }
                    IconButton {
                        objectName: "copyPayUrlButton"
                        anchors.verticalCenter: parent.verticalCenter
                        codePoint: 0xE190
                        iconSize: 20
                        onClicked: page.s.copyPayUrl()
                    }
                }
                Item { width: 1; height: 15 }
            }

            QrCode {
                id: qr
                objectName: "paymentQrCode"
                visible: !!page.s && page.s.showQr && valid
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(200, body.width)
                height: visible ? width : 0
                text: page.s && page.s.showQr ? page.s.payUrl : ""
            }
            Column {
                objectName: "paymentWaiting"
                visible: !!page.s && !page.s.showQr
                width: parent.width
                spacing: 8
                SpinnerRing {
                    anchors.horizontalCenter: parent.horizontalCenter
                    size: 60
                    color: Theme.primary
                }
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: page.s ? page.s.pendingText : ""
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: 14
                    wrapMode: Text.Wrap
                }
            }
            Item { width: 1; height: 10 }

            Column {
                objectName: "paymentCountdown"
                visible: !!page.s && page.s.hasCountdown
                width: parent.width
                Text {
                    objectName: "paymentCountdownText"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: page.s ? page.s.countdownText : ""
                    color: "#F44336"
                    font.family: Theme.fontFamily
                    font.pixelSize: 24
                }
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: page.s ? page.s.countdownUnit : ""
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: 12
                }
            }

            Item { width: 1; height: page.s && page.s.description.text !== "" ? 20 : 0 }
            InstructionBlock {
                objectName: "paymentDescription"
                width: parent.width
                block: page.s ? page.s.description : ({ text: "" })
            }
            Item { width: 1; height: page.s && page.s.footnote.text !== "" ? 20 : 0 }
            InstructionBlock {
                objectName: "paymentFootnote"
                width: parent.width
                block: page.s ? page.s.footnote : ({ text: "" })
                color: "#F44336"
            }

            Item { width: 1; height: page.s && page.s.inquiryVisible ? 20 : 0 }
            Button {
                objectName: "paymentInquiryButton"
                visible: !!page.s && page.s.inquiryVisible
                anchors.horizontalCenter: parent.horizontalCenter
                implicitHeight: Math.max(40, implicitContentHeight + topPadding + bottomPadding)
                flat: true
                text: page.s ? page.s.inquiryLabel : ""
                font.bold: true
                background: Rectangle {
                    radius: 4
                    color: "transparent"
                    border.color: Theme.primary
                    border.width: 1
                }
                onClicked: page.s.openInquiry()
            }
        }
    }
}
