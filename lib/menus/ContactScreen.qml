import QtQuick
import Morvaleq.Look
import Morvaleq.Ui

// The contact tiles in rows, the free space of each row spread around its
// tiles, every row's tiles in the same columns (contact_screen.h).
PageFrame {
    id: page
    objectName: "contactScreen"
    property QtObject screenState
    readonly property int texts: typeof localizer !== "undefined" && localizer ? localizer.revision : 0
    title: { texts; return localizer.text("contact_title") }

    ScrollHintView {
        id: scroller
        objectName: "contactTiles"
        anchors.fill: parent

        Grid {
            id: grid
            readonly property real tileWidth: page.screenState.tileWidth
            readonly property int count: Math.max(1, Math.floor(scroller.availableWidth / Math.max(1, tileWidth)))
            width: scroller.availableWidth
            columns: count
            rowSpacing: page.screenState.rowSpacing

            Repeater {
                model: page.screenState.tiles
                delegate: Item {
                    id: cell
                    required property var modelData
                    required property int index
                    objectName: "contactTile_" + index
                    width: grid.width / grid.count
                    height: tile.height

                    Item {
                        id: tile
                        objectName: "contactTileBox"
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: grid.tileWidth
                        height: column.height + 30
                        readonly property color tint: cell.modelData.color !== undefined ? cell.modelData.color : Theme.primary

                        Column {
                            id: column
                            x: 15
                            y: 15
                            width: page.screenState.contentWidth
                            spacing: 15
                            Rectangle {
                                anchors.horizontalCenter: parent.horizontalCenter
                                width: 80
                                height: 80
                                radius: 40
                                color: "white"
                                SpinnerRing {
                                    anchors.centerIn: parent
                                    size: 75
                                    color: tile.tint
                                    strokeWidth: 5
                                    arcCount: 50
                                    spinning: false
                                    Icon {
                                        anchors.centerIn: parent
                                        visible: cell.modelData.icon !== 0
                                        codePoint: cell.modelData.icon
                                        size: 40
                                        color: tile.tint
                                    }
                                }
                            }
                            Text {
                                objectName: "contactTileText"
                                width: parent.width
                                text: cell.modelData.text
                                color: tile.tint
                                font.family: Theme.fontFamily
                                font.bold: true
                                font.pixelSize: cell.modelData.fontSize
                                horizontalAlignment: Text.AlignHCenter
                                wrapMode: Text.Wrap
                            }
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: page.screenState.onTileTap(cell.modelData.route, cell.modelData.enabled)
                        }
                    }
                }
            }
        }
    }
}
