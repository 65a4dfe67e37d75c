import QtQuick
import Morvaleq.Look
import Morvaleq.Ui

// The selected region on the home screen: flag, name and node type; a tap
// opens the nodes screen. Administrators see the node itself above it.
Column {
    id: card
    property QtObject cardState
    signal tapped()
    spacing: 4

    Row {
        objectName: "selectedNodeLine"
        visible: card.cardState && card.cardState.showNodeLine
        spacing: 8
        readonly property color lineColor: card.cardState && card.cardState.nodeDisabled ? Theme.red : Theme.text
        Text { text: card.cardState ? card.cardState.nodeName : ""; color: parent.lineColor; font.pixelSize: 12 }
        Text {
            visible: card.cardState && card.cardState.nodeDisabled
            text: "disabled"
            color: parent.lineColor
            font.pixelSize: 12
        }
        Text { text: card.cardState ? card.cardState.nodeProvider : ""; color: parent.lineColor; font.pixelSize: 12 }
    }

    Rectangle {
        objectName: "selectedNodeCard"
        width: card.width
        height: 64
        radius: 12
        color: Qt.rgba(1, 1, 1, 0.12)
        border.color: Qt.rgba(1, 1, 1, 0.3)
        border.width: 1
        readonly property bool hasRegion: card.cardState && card.cardState.hasRegion

        Item {
            id: leading
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            width: 40
            height: 40
            // A circle of radius 20, on nothing: the card shows through around it.
            RoundPicture {
                objectName: "selectedNodeFlag"
                visible: parent.parent.hasRegion
                anchors.fill: parent
                source: visible && card.cardState.flag !== "" ? "qrc:/" + card.cardState.flag : ""
                // Reported after this turn: the report changes the flag asked for,
                // and a missing picture fails while its source is being set.
                onStatusChanged: if (status === RoundPicture.Error)
                                     Qt.callLater(() => { if (card.cardState) card.cardState.flagFailed() })
            }
            SpinnerRing {
                objectName: "selectedNodeSpinner"
                anchors.fill: parent
                visible: !parent.parent.hasRegion && card.cardState && card.cardState.waiting
            }
            Rectangle {
                visible: !parent.parent.hasRegion && !(card.cardState && card.cardState.waiting)
                anchors.fill: parent
                radius: 20
                color: Qt.rgba(0.5, 0.5, 0.5, 0.6)
                Icon {
                    anchors.centerIn: parent
                    codePoint: card.cardState ? card.cardState.nodesIcon : 0
                    color: Theme.text
                }
            }
        }
        Column {
            anchors.left: leading.right
            anchors.leftMargin: 12
            anchors.right: arrow.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            Text {
                objectName: "selectedNodeName"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: !card.cardState ? "" : card.cardState.hasRegion ? card.cardState.regionName : card.cardState.placeholder
                color: Theme.text
                font.bold: true
                font.pixelSize: card.cardState && card.cardState.hasRegion ? 15 : card.cardState && card.cardState.waiting ? 12 : 16
                maximumLineCount: 2
                wrapMode: Text.Wrap
                elide: Text.ElideRight
            }
            Row {
                objectName: "selectedNodeBadge"
                visible: card.cardState && card.cardState.hasRegion && card.cardState.hasType
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 4
                Image {
                    height: 14
                    width: 14
                    fillMode: Image.PreserveAspectFit
                    source: card.cardState && card.cardState.badgeImage !== "" ? "qrc:/" + card.cardState.badgeImage : ""
                }
                Text {
                    text: card.cardState ? card.cardState.badgeText : ""
                    color: Theme.text
                    font.pixelSize: 11
                }
            }
        }
        Icon {
            id: arrow
            visible: parent.hasRegion
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            codePoint: 0xE09C
            color: Theme.text
        }
        MouseArea {
            anchors.fill: parent
            onClicked: card.cardState.openNodesForType()
        }
    }
}
