import QtQuick
import QtQuick.Controls
import Morvaleq.Look
import Morvaleq.Ui

// The payment-method dialog's body; `sheet` is its PaymentMethodSheet. The
// pay button closes the dialog with the chosen method word.
Column {
    id: root
    objectName: "paymentMethodSheet"
    property QtObject sheet
    property QtObject dialog
    width: 300
    spacing: 12

    Text {
        objectName: "paymentMethodTitle"
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        text: root.sheet ? root.sheet.title : ""
        color: Theme.primary
        font.family: Theme.fontFamily
        font.pixelSize: 20
        font.bold: true
        wrapMode: Text.Wrap
    }
    Text {
        objectName: "paymentMethodDescription"
        width: parent.width
        horizontalAlignment: root.sheet && root.sheet.descriptionNumbered ? Text.AlignLeft : Text.AlignHCenter
        textFormat: Text.PlainText
        text: root.sheet ? root.sheet.description : ""
        color: "#000000"  // on the dialog's white card
        font.family: Theme.fontFamily
        font.pixelSize: 14
        font.bold: !!root.sheet && !root.sheet.hasMethods
        wrapMode: Text.Wrap
    }
    Flickable {
        width: parent.width
        height: 250
        contentWidth: width
        contentHeight: rows.implicitHeight
        clip: true
        Column {
            id: rows
            width: parent.width
            spacing: 8
            Repeater {
                model: root.sheet ? root.sheet.rows : []
                delegate: Rectangle {
                    id: row
                    objectName: "paymentMethodRow"
                    required property var modelData
                    width: rows.width
                    height: Math.max(70, labels.implicitHeight + 16)
                    radius: 8
                    color: "#FFFFFF"
                    border.width: modelData.selected ? 3 : 1
                    border.color: modelData.selected ? Theme.primary : "#FFFFFF"
                    Image {
                        id: picture
                        x: 12
                        anchors.verticalCenter: parent.verticalCenter
                        width: 44
                        height: 44
                        source: "qrc:/" + row.modelData.image
                        fillMode: Image.PreserveAspectFit
                        visible: status === Image.Ready
                    }
                    Icon {
                        x: 12
                        anchors.verticalCenter: parent.verticalCenter
                        visible: picture.status !== Image.Ready
                        codePoint: 0xE481
                        size: 44
                        color: "#4CAF50"
                    }
                    Column {
                        id: labels
                        x: 68
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - 80
                        Text {
                            objectName: "paymentMethodLabel"
                            width: parent.width
                            text: row.modelData.label
                            color: "#000000"  // on the dialog's white card
                            font.family: Theme.fontFamily
                            font.pixelSize: 16
                            font.bold: true
                            elide: Text.ElideRight
                        }
                        Text {
                            objectName: "paymentMethodRecommended"
                            visible: row.modelData.recommended
                            text: root.sheet ? root.sheet.recommendedLabel : ""
                            color: "#F76525"
                            font.family: Theme.fontFamily
                            font.pixelSize: 12
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: root.sheet.select(row.modelData.method)
                    }
                }
            }
        }
    }
    FilledButton {
        objectName: "paymentPayButton"
        visible: !!root.sheet && root.sheet.hasMethods
        width: parent.width
        text: root.sheet ? root.sheet.payLabel : ""
        onClicked: if (root.dialog) root.dialog.close(root.sheet.selectedMethod)
    }
}
