import QtQuick
import QtQuick.Controls
import Morvaleq.Look
import Morvaleq.Ui

// One list of plan cards; `list` is its PlanListView, the cards' model.
// Only the cards in view and a few around them exist. Pulling
// the list down past its top reloads the plans.
Item {
    id: root
    property QtObject list
    readonly property bool vip: !!list && list.kind === "vip"
    readonly property color kindColor: vip ? "#F76525" : Theme.primary

    ListView {
        id: cards
        anchors.fill: parent
        topMargin: 12
        bottomMargin: 12
        spacing: 12
        clip: true
        onDragEnded: if (verticalOvershoot < -70 && root.list) root.list.reloadPlans()
        model: root.list

        delegate: Item {
            id: card
            objectName: "planCard"
            required property int index
            // The card's texts and marks: see planCard.
            required property var plan
            x: 12
            width: ListView.view.width - 24
            height: 128

            Image {
                anchors.fill: parent
                source: "qrc:/" + card.plan.background
                fillMode: Image.Stretch
            }
            Rectangle {
                objectName: "planCardBorder"
                anchors.fill: parent
                color: "transparent"
                radius: 8
                border.width: card.plan.selected ? 4 : 1
                border.color: card.plan.selected ? root.kindColor : "#FFFFFF"
            }
            Image {
                id: badge
                x: 14
                y: 18
                width: 40
                height: 40
                source: "qrc:/" + card.plan.badge
                fillMode: Image.PreserveAspectFit
            }
            Column {
                x: 66
                y: 14
                width: parent.width - 66 - periodColumn.width - 16
                spacing: 4
                Text {
                    objectName: "planName"
                    width: parent.width
                    textFormat: Text.PlainText
                    text: card.plan.name
                    color: root.kindColor
                    font.family: Theme.fontFamily
                    font.pixelSize: 17
                    font.bold: true
                    elide: Text.ElideRight
                }
                Text {
                    objectName: "planData"
                    text: card.plan.data
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: 13
                }
                Text {
                    objectName: "planDevices"
                    text: card.plan.devices
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: 13
                }
            }
            Column {
                id: periodColumn
                anchors.right: parent.right
                anchors.rightMargin: 14
                y: 16
                spacing: 2
                Row {
                    anchors.right: parent.right
                    spacing: 6
                    Text {
                        objectName: "planStruckDays"
                        visible: card.plan.struckDays !== ""
                        text: card.plan.struckDays
                        color: "#9E9E9E"
                        font.strikeout: true
                        font.family: Theme.fontFamily
                        font.pixelSize: 15
                    }
                    Text {
                        objectName: "planPeriod"
                        text: card.plan.period
                        color: root.kindColor
                        font.family: Theme.fontFamily
                        font.pixelSize: 17
                        font.bold: true
                    }
                }
                Text {
                    objectName: "planBonus"
                    anchors.right: parent.right
                    visible: card.plan.bonus !== ""
                    text: card.plan.bonus
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: 12
                }
            }
            Rectangle {
                objectName: "planTag"
                visible: card.plan.tag !== ""
                anchors.top: parent.top
                anchors.right: parent.right
                width: tagText.implicitWidth + 16
                height: 20
                radius: 4
                color: card.plan.tagRecommended ? "#F76525" : "#B71C1C"
                Text {
                    id: tagText
                    anchors.centerIn: parent
                    text: card.plan.tag
                    color: "#FFFFFF"
                    font.family: Theme.fontFamily
                    font.pixelSize: 11
                    font.bold: true
                }
            }
            Item {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: 44
                TintedImage {
                    anchors.fill: parent
                    source: "qrc:/assets/images/plan_price_bg.png"
                    tint: root.kindColor
                }
                Row {
                    anchors.centerIn: parent
                    spacing: 10
                    Text {
                        objectName: "planPrice"
                        anchors.verticalCenter: parent.verticalCenter
                        text: card.plan.price
                        color: "#FFFFFF"
                        font.family: Theme.fontFamily
                        font.pixelSize: 20
                        font.bold: true
                    }
                    Text {
                        objectName: "planListPrice"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: card.plan.listPrice !== ""
                        text: card.plan.listPrice
                        color: "#E0E0E0"
                        font.strikeout: true
                        font.family: Theme.fontFamily
                        font.pixelSize: 14
                    }
                }
            }
            MouseArea {
                anchors.fill: parent
                onClicked: root.list.select(card.index)
            }
        }
    }

    Rectangle {
        objectName: "planRefreshMessage"
        visible: !!root.list && (root.list.refreshing || root.list.refreshMessage !== "")
        anchors.horizontalCenter: parent.horizontalCenter
        y: 8
        width: refreshText.implicitWidth + 24
        height: 28
        radius: 14
        color: "#E0FFFFFF"
        Text {
            id: refreshText
            anchors.centerIn: parent
            text: root.list && root.list.refreshing ? "…" : (root.list ? root.list.refreshMessage : "")
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: 13
        }
    }
}
