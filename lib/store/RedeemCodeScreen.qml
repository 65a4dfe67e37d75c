import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Morvaleq.Look
import Morvaleq.Ui

// The redeem-code page; `screenState` is its RedeemCodeScreen.
PageFrame {
    id: page
    objectName: "redeemCodeScreen"
    property QtObject screenState

    readonly property bool hasLocalizer: typeof localizer !== "undefined" && !!localizer
    readonly property int revision: hasLocalizer ? localizer.revision : 0
    function tr(key, fallback) {
        revision
        return hasLocalizer ? localizer.text(key, {}, fallback === undefined ? key : fallback) : key
    }

    title: tr("redeem_title")

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 40
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ColumnLayout {
            id: column
            x: Math.max(16, (scroller.width - width) / 2)
            y: 24
            width: Math.min(400, scroller.width - 32)
            spacing: 12

            Text {
                objectName: "redeemCodeLabel"
                Layout.fillWidth: true
                text: page.tr("redeem_code")
                font.family: Theme.fontFamily
                font.bold: true
                font.pixelSize: 18
                color: Theme.text
            }

            TextField {
                id: codeField
                objectName: "redeemCodeField"
                Layout.fillWidth: true
                font.family: Theme.fontFamily
                font.pixelSize: 16
                color: "#000000"
                placeholderText: page.tr("placeholder_redeem_code", "")
                placeholderTextColor: "#757575"
                inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                text: !!page.screenState ? page.screenState.code : ""
                onTextEdited: page.screenState.code = text
                onAccepted: page.screenState.submit()
                // The boxed field keeps its text off its border.
                leftPadding: 12
                rightPadding: 12
                background: Rectangle {
                    implicitHeight: 48
                    radius: 4
                    color: "#F5F5F5"
                    border.width: 1
                    border.color: codeField.activeFocus ? Theme.primary : "#424242"
                }
            }

            Text {
                objectName: "redeemDescription"
                visible: !!page.screenState && page.screenState.showDescription
                Layout.fillWidth: true
                text: page.tr("redeem_desc")
                font.family: Theme.fontFamily
                font.pixelSize: 14
                color: Theme.text
                wrapMode: Text.Wrap
            }

            FilledButton {
                objectName: "redeemButton"
                Layout.fillWidth: true
                Layout.topMargin: 12
                text: page.tr("redeem_button")
                onClicked: page.screenState.submit()
            }
        }
    }
}
