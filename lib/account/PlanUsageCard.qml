import QtQuick
import Morvaleq.Look
import Morvaleq.Account

// The home screen's plan-usage card: the time or the traffic left; a press flips the view.
Rectangle {
    id: card
    objectName: "planUsageCard"
    property alias usage: cardState
    implicitHeight: 42
    height: Math.max(42, content.implicitHeight + 8)
    radius: 10
    color: "#1F3044"
    border.color: Theme.primary
    border.width: 1

    readonly property bool hasLocalizer: typeof localizer !== "undefined" && !!localizer
    readonly property int revision: hasLocalizer ? localizer.revision : 0
    function tr(key) {
        revision
        return hasLocalizer ? localizer.text(key, {}, key) : key
    }

    PlanUsageCardState { id: cardState }

    readonly property bool red: cardState.dataView ? cardState.noData : cardState.timeUp

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 6
        Icon {
            objectName: "planUsageIcon"
            anchors.verticalCenter: parent.verticalCenter
            codePoint: cardState.dataView ? 0xE660 : 0xE038
            size: 20
            color: "#FFFFFF"
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            // At least 100 wide where the card has the room.
            width: Math.max(Math.min(100, card.width - 36), value.implicitWidth)
            Text {
                id: label
                objectName: "planUsageLabel"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: card.tr(cardState.dataView ? "data_left" : "time_left")
                font.family: Theme.fontFamily
                font.pixelSize: 10
                color: card.red ? "#F44336" : "#FFFFFF"
                elide: Text.ElideRight
            }
            Text {
                id: value
                objectName: "planUsageValue"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: cardState.dataView ? cardState.dataText : cardState.timeText
                font.family: Theme.fontFamily
                font.pixelSize: 10
                color: card.red ? "#F44336" : "#FFFFFF"
            }
        }
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: cardState.flipView()
    }
}
