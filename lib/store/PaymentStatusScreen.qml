import QtQuick
import QtQuick.Controls
import Morvaleq.Look
import Morvaleq.Ui

// The payment-status page; `screenState` is its PaymentStatusScreen.
PageFrame {
    id: page
    objectName: "paymentStatusScreen"
    property QtObject screenState
    readonly property QtObject s: screenState
    readonly property color tone: s && s.successful ? "#4CAF50" : "#F44336"

    title: s ? s.title : ""
    actions: [
        IconButton {
            objectName: "paymentStatusClose"
            codePoint: 0xE16A
            color: Theme.text
            onClicked: page.s.close()
        }
    ]

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: body.implicitHeight + 40
        clip: true

        Column {
            id: body
            x: 20
            y: 30
            width: scroller.width - 40
            spacing: 12

            Icon {
                objectName: page.s && page.s.successful ? "paymentSuccessMark" : "paymentFailureMark"
                anchors.horizontalCenter: parent.horizontalCenter
                codePoint: page.s && page.s.successful ? 0xE159 : 0xE237
                size: 60
                color: page.tone
            }
            Text {
                objectName: "paymentStatusMessage"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: page.s ? page.s.message : ""
                color: page.tone
                font.family: Theme.fontFamily
                font.pixelSize: 26
                font.bold: true
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "paymentStatusDescription"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: page.s ? page.s.description : ""
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: 16
                font.bold: true
                lineHeight: 1.5
                wrapMode: Text.Wrap
            }
            Item { width: 1; height: 10 }
            Button {
                objectName: "paymentAccountButton"
                anchors.horizontalCenter: parent.horizontalCenter
                flat: true
                contentItem: Row {
                    spacing: 8
                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        codePoint: 0xE043
                        size: 22
                        color: Theme.primary
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: page.s ? page.s.accountLabel : ""
                        color: Theme.primary
                        font.family: Theme.fontFamily
                        font.pixelSize: 16
                    }
                }
                background: Rectangle {
                    radius: 4
                    color: "transparent"
                    border.color: Theme.primary
                    border.width: 1
                }
                onClicked: page.s.openAccount()
            }
            Button {
                objectName: "paymentStatusInquiryButton"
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
