import QtQuick
import QtQuick.Controls
import Morvaleq.Look
import Morvaleq.Ui

// The points history page; `screenState` is its PointsHistoryScreen.
PageFrame {
    id: page
    property QtObject screenState

    readonly property int revision: (typeof localizer !== "undefined" && localizer) ? localizer.revision : 0
    function text(key) { return page.revision, localizer ? localizer.text(key) : key }

    title: text("history_title")

    // The first and the last column as wide as their widest cell.
    readonly property real dateWidth: Math.max(dateHeader.implicitWidth, measure(0))
    readonly property real pointsWidth: Math.max(pointsHeader.implicitWidth, measure(2))
    function measure(column) {
        let widest = 0
        for (let i = 0; i < cells.count; ++i) {
            const row = cells.itemAt(i)
            if (row) widest = Math.max(widest, column === 0 ? row.dateWidth : row.pointsWidth)
        }
        return widest
    }

    Flickable {
        id: scroller
        objectName: "historyBody"
        anchors.fill: parent
        contentWidth: width
        contentHeight: table.height + 32
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: table
            objectName: "historyTable"
            x: 16
            y: 16
            width: scroller.width - 32
            spacing: 12

            Row {
                width: parent.width
                spacing: 12
                Text {
                    id: dateHeader
                    objectName: "historyHeader"
                    width: page.dateWidth
                    text: page.text("history_date")
                    color: Theme.text; font.bold: true; font.pixelSize: 16
                }
                Text {
                    objectName: "historyHeader"
                    width: parent.width - page.dateWidth - page.pointsWidth - 24
                    text: page.text("history_activity")
                    color: Theme.text; font.bold: true; font.pixelSize: 16
                }
                Text {
                    id: pointsHeader
                    objectName: "historyHeader"
                    width: page.pointsWidth
                    text: page.text("history_balance")
                    color: Theme.text; font.bold: true; font.pixelSize: 16
                    horizontalAlignment: Text.AlignHCenter
                }
            }

            Repeater {
                id: cells
                model: page.screenState.rows
                Row {
                    required property var modelData
                    readonly property real dateWidth: dateCell.implicitWidth
                    readonly property real pointsWidth: pointsCell.implicitWidth
                    objectName: "historyRow"
                    width: table.width
                    spacing: 12
                    Text {
                        id: dateCell
                        width: page.dateWidth
                        text: modelData.date
                        color: Theme.text; font.bold: true; font.pixelSize: 14
                    }
                    Text {
                        width: parent.width - page.dateWidth - page.pointsWidth - 24
                        text: modelData.activity
                        color: Theme.text; font.bold: true; font.pixelSize: 14
                        wrapMode: Text.Wrap
                    }
                    Text {
                        id: pointsCell
                        width: page.pointsWidth
                        text: modelData.points
                        color: Theme.text; font.bold: true; font.pixelSize: 14
                        horizontalAlignment: Text.AlignRight
                    }
                }
            }
        }
    }

    ProgressBar {
        objectName: "historyLoading"
        visible: page.screenState.loading
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        indeterminate: true
    }
}
