import QtQuick
import QtQuick.Controls
import Morvaleq.Look
import Morvaleq.Ui

// The points card of the share page: the balance, one option per point
// plan and the button that exchanges the points for the chosen plan.
Rectangle {
    id: card
    property QtObject screenState
    property int texts: 0
    function text(key) { return card.texts, localizer ? localizer.text(key) : key }

    objectName: "pointsCard"
    height: content.height + 32
    radius: 8
    color: Qt.rgba(1, 1, 1, 0.12)

    Column {
        id: content
        x: 16
        y: 16
        width: parent.width - 32

        Text {
            width: parent.width
            text: card.text("balance_point")
            color: Theme.text; font.bold: true; font.pixelSize: 22
            horizontalAlignment: Text.AlignHCenter
        }
        Item { width: 1; height: 10 }
        Text {
            objectName: "pointsBalance"
            width: parent.width
            text: card.screenState.points.toString()
            color: Theme.text; font.bold: true; font.pixelSize: 40
            horizontalAlignment: Text.AlignHCenter
        }
        Item { width: 1; height: 10 }

        Repeater {
            model: card.screenState.planOptions
            RadioButton {
                id: option
                required property var modelData
                objectName: "redeemPlanOption"
                width: content.width
                checked: card.screenState.selectedPlan === modelData.pid
                onClicked: card.screenState.selectPlan(modelData.pid)
                indicator: Rectangle {
                    x: option.leftPadding
                    anchors.verticalCenter: parent.verticalCenter
                    width: 20; height: 20; radius: 10
                    color: "transparent"
                    border.color: option.checked ? Theme.primary : "#FFFFFF"
                    border.width: 2
                    Rectangle {
                        anchors.centerIn: parent
                        width: 10; height: 10; radius: 5
                        visible: option.checked
                        color: Theme.primary
                    }
                }
                contentItem: Item {
                    implicitHeight: 28
                    Text {
                        anchors.left: parent.left
                        anchors.leftMargin: option.indicator.width + 10
                        anchors.right: pointsText.left
                        anchors.rightMargin: 15
                        anchors.verticalCenter: parent.verticalCenter
                        text: option.modelData.name
                        color: "#FFFFFF"; font.bold: true; font.pixelSize: 13
                        fontSizeMode: Text.HorizontalFit
                        minimumPixelSize: 8
                        elide: Text.ElideRight
                    }
                    Text {
                        id: pointsText
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        text: option.modelData.pointsText
                        color: "#FFFFFF"; font.bold: true; font.pixelSize: 12
                    }
                }
            }
        }

        Item { width: 1; height: card.screenState.hasSelectedPlan ? 10 : 0 }
        FilledButton {
            objectName: "redeemButton"
            visible: card.screenState.hasSelectedPlan
            width: parent.width
            height: 50
            fill: card.screenState.points > 0 ? Theme.primary : "#9E9E9E"
            text: card.text("redeem_pass")
            onClicked: card.screenState.onRedeemPointsTap()
        }
    }
}
