import QtQuick
import Morvaleq.Look
import Morvaleq.Ui

// The backup address as a QR code in the area that is saved as an image,
// and the button that saves it (contact_screen.h).
Column {
    id: root
    objectName: "backupDomainPanel"
    property QtObject panel
    property QtObject dialog
    width: parent ? parent.width : 300
    spacing: 0

    Rectangle {
        id: captureArea
        objectName: "backupCaptureArea"
        width: parent.width
        height: content.height + 24
        color: "white"
        radius: 8

        Column {
            id: content
            x: 12
            y: 12
            width: parent.width - 24
            spacing: 8
            Text {
                width: parent.width
                text: root.panel ? root.panel.appName : ""
                color: "black"
                font.family: Theme.fontFamily
                font.bold: true
                font.pixelSize: 20
                horizontalAlignment: Text.AlignHCenter
            }
            Text {
                width: parent.width
                text: { localizer.revision; return localizer.text("backup_domain") }
                color: "black"
                font.family: Theme.fontFamily
                font.bold: true
                font.pixelSize: 16
                horizontalAlignment: Text.AlignHCenter
            }
            Rectangle {
                width: parent.width
                height: qr.visible ? Math.min(187, width) : addressText.height + 32
                color: "white"
                QrCode {
                    id: qr
                    objectName: "backupQrCode"
                    anchors.centerIn: parent
                    visible: text !== "" && valid
                    width: Math.min(187, parent.width)
                    height: width
                    text: root.panel ? root.panel.address : ""
                }
                Text {
                    id: addressText
                    objectName: "backupAddressText"
                    visible: !qr.visible
                    anchors.centerIn: parent
                    width: parent.width
                    text: root.panel ? root.panel.address : ""
                    color: "black"
                    font.family: Theme.fontFamily
                    font.bold: true
                    font.pixelSize: 16
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WrapAnywhere
                }
            }
            Text {
                width: parent.width
                text: { localizer.revision; return localizer.text("backup_domain_desc") }
                color: "black"
                font.family: Theme.fontFamily
                font.bold: true
                font.pixelSize: 16
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
        }
    }
    Item { width: 1; height: 30 }
    FilledButton {
        objectName: "backupSaveButton"
        width: parent.width
        text: { localizer.revision; return localizer.text("share_action_code_save") }
        onClicked: root.panel.onSaveBackupQrTap()
    }

    Component.onCompleted: if (panel) panel.captureKey.target = captureArea
}
