import QtQuick
import Morvaleq.Look

// The account page's status panel: the plan end or the traffic left (a press
// flips them) and the points, which lead to the share page. `panel` is its
// UserStatusPanel state.
Row {
    id: row
    property QtObject panel
    // The width the page gives the panel; the buttons share it when they need more.
    property real maximumWidth: Infinity
    spacing: 20

    readonly property bool hasLocalizer: typeof localizer !== "undefined" && !!localizer
    readonly property int revision: hasLocalizer ? localizer.revision : 0
    function tr(key) {
        revision
        return hasLocalizer ? localizer.text(key, {}, key) : key
    }

    // Two of them and their gap fit the 400 pixels that the page gives the
    // panel in the window, each with its column at its least width of 150.
    component StatusButton: Rectangle {
        id: button
        property int codePoint
        property string label
        property alias value: valueColumn.data
        signal pressed()
        readonly property real padding: 6
        readonly property real columnWidth: Math.max(150, labelText.implicitWidth, valueColumn.implicitWidth)
        implicitWidth: 2 * padding + icon.width + content.spacing + columnWidth
        width: Math.min(implicitWidth, (row.maximumWidth - row.spacing) / 2)
        height: Math.max(60, content.implicitHeight + 12)
        radius: 10
        color: "#1F3044"
        border.color: Theme.primary
        border.width: 1
        Row {
            id: content
            anchors.centerIn: parent
            spacing: 6
            Icon {
                id: icon
                anchors.verticalCenter: parent.verticalCenter
                codePoint: button.codePoint
                size: 22
                color: "#FFFFFF"
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(button.columnWidth, button.width - 2 * button.padding - icon.width - content.spacing)
                Text {
                    id: labelText
                    text: button.label
                    font.family: Theme.fontFamily
                    font.pixelSize: 10
                    color: "#FFFFFF"
                }
                Column { id: valueColumn }
            }
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: button.pressed()
        }
    }

    readonly property bool hasEnd: !!panel && !isNaN(panel.endTime.getTime())
    readonly property color timeColor: !!panel && panel.timeUp ? "#F44336" : "#FFFFFF"

    StatusButton {
        objectName: "statusPlanButton"
        codePoint: !!row.panel && row.panel.dataView ? 0xE660 : 0xE038
        label: row.tr(!!row.panel && row.panel.dataView ? "data_left" : "expiry")
        onPressed: row.panel.flipView()
        value: [
            Text {
                objectName: "statusPlanValue"
                visible: !!row.panel && row.panel.dataView
                text: !!row.panel ? row.panel.dataText : ""
                font.family: Theme.fontFamily
                font.pixelSize: 12
                color: !!row.panel && row.panel.noData ? "#F44336" : "#FFFFFF"
            },
            Text {
                objectName: "statusEndDate"
                visible: !!row.panel && !row.panel.dataView
                text: row.hasEnd ? Qt.formatDateTime(row.panel.endTime, "yyyy/MM/dd ") : row.tr("not_applicable")
                font.family: Theme.fontFamily
                font.pixelSize: 12
                color: row.timeColor
            },
            Text {
                objectName: "statusEndTime"
                visible: !!row.panel && !row.panel.dataView && row.hasEnd
                text: row.hasEnd ? Qt.formatDateTime(row.panel.endTime, "HH:mm") : ""
                font.family: Theme.fontFamily
                font.pixelSize: 10
                color: row.timeColor
            }
        ]
    }

    StatusButton {
        objectName: "statusPointsButton"
        codePoint: 0xE1A1
        label: row.tr("my_point")
        onPressed: row.panel.openPoints()
        value: [
            Text {
                objectName: "statusPoints"
                text: !!row.panel ? String(row.panel.points) : "0"
                font.family: Theme.fontFamily
                font.pixelSize: 12
                color: "#FFFFFF"
            }
        ]
    }
}
