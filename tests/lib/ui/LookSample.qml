import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Morvaleq.Look

// A page in the app's look: the background, the brand, a title in the app
// font, icons by code point, the swatch, the error image, badges and flags.
Item {
    id: sample
    width: 420
    height: 720

    readonly property bool darkTheme: Material.theme === Material.Dark
    readonly property var iconCodePoints: [0xE038, 0xE043, 0xE159, 0xE33C, 0xE3AC, 0xE57F, 0xE593, 0xE5B5,
        0xE51B, 0xEAAB, 0xEF46, 0xF00CF, 0xF020B, 0xF052F, 0xF0532, 0xF0586]

    Image {
        anchors.fill: parent
        source: "qrc:/assets/images/background.jpg"
        fillMode: Image.PreserveAspectCrop
    }

    Column {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 14

        Image {
            objectName: "brand"
            source: "qrc:/assets/images/alias/morvaleq/brand_en.png"
            height: 40
            fillMode: Image.PreserveAspectFit
        }

        Label {
            objectName: "title"
            text: "Morvaleq"
            font.family: Theme.fontFamily
            font.bold: true
            font.pixelSize: 26
            color: Theme.primary
        }

        Label {
            objectName: "body"
            width: parent.width
            wrapMode: Text.WordWrap
            text: "One tap connects you through the fastest node."
            font.pixelSize: 16
        }

        Flow {
            width: parent.width
            spacing: 8
            Repeater {
                objectName: "icons"
                model: sample.iconCodePoints
                Icon {
                    codePoint: modelData
                    size: 32
                    color: index % 2 ? Theme.accent : Theme.primary
                }
            }
        }

        Row {
            spacing: 0
            Repeater {
                model: [50, 100, 200, 300, 400, 500, 600, 700, 800, 900]
                Rectangle {
                    width: 38
                    height: 24
                    color: Theme.shade(modelData)
                }
            }
        }

        Row {
            spacing: 12
            Image {
                objectName: "error"
                source: "qrc:/assets/images/icons/error.png"
                width: 60
                height: 60
            }
            Image { source: "qrc:/assets/images/icons/free_badge.png"; width: 28; height: 28; anchors.verticalCenter: parent.verticalCenter }
            Image { source: "qrc:/assets/images/icons/regular_badge.png"; width: 28; height: 28; anchors.verticalCenter: parent.verticalCenter }
            Image { source: "qrc:/assets/images/icons/vip_badge.png"; width: 28; height: 28; anchors.verticalCenter: parent.verticalCenter }
            Image {
                objectName: "flag"
                source: "qrc:/assets/images/flag/jp.png"
                width: 48
                height: 33
                anchors.verticalCenter: parent.verticalCenter
            }
            Image { source: "qrc:/assets/images/alias/morvaleq/flag.png"; width: 48; height: 33; anchors.verticalCenter: parent.verticalCenter }
        }

        Row {
            spacing: 12
            Image { source: "qrc:/assets/images/icons/qr_code_share.png"; width: 56; height: 56 }
            Image { source: "qrc:/assets/images/icons/referral_link_copy.png"; width: 56; height: 56 }
            Image { source: "qrc:/assets/images/icons/usdt.png"; width: 48; height: 48 }
            Image { source: "qrc:/assets/images/icons/card.png"; width: 48; height: 48 }
            Image { source: "qrc:/assets/images/alias/morvaleq/app_icon.png"; width: 32; height: 32 }
            Image { source: "qrc:/assets/images/alias/morvaleq/app_icon_check.png"; width: 32; height: 32 }
        }

        Row {
            spacing: 20
            Rectangle {
                width: 110
                height: 110
                radius: 55
                color: Theme.primary
                Image { anchors.centerIn: parent; source: "qrc:/assets/images/icons/connection.png"; width: 64; height: 64 }
            }
            Rectangle {
                width: 110
                height: 110
                radius: 55
                color: Theme.accent
                Image { anchors.centerIn: parent; source: "qrc:/assets/images/icons/connection_global.png"; width: 64; height: 64 }
            }
            Image { source: "qrc:/assets/images/loading.png"; width: 150; height: 110; fillMode: Image.PreserveAspectFit }
        }

        Button {
            objectName: "button"
            text: "Connect"
            highlighted: true
            // The elevation shadow needs a GPU; the offscreen renderer leaves it out.
            Material.elevation: 0
            font.bold: true
        }
    }
}
