import QtQuick
import QtQuick.Controls
import Morvaleq.Look
import Morvaleq.Ui

// The top-sites page: header advertisement, the controls, and the tiles.
// Everything it shows and does is the state's (top_sites_screen.h).
PageFrame {
    id: page
    property QtObject screenState
    readonly property int texts: typeof localizer !== "undefined" && localizer ? localizer.revision : 0

    function text(key, args) {
        return page.texts, localizer.text(key, args || {})
    }

    title: text("top_sites")

    Flickable {
        id: scroller
        objectName: "topSitesBody"
        anchors.fill: parent
        contentWidth: width
        contentHeight: body.height + 20
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: body
            x: 16
            width: scroller.width - 32
            spacing: 10

            // Room under the anchored header, or the header banner itself.
            Item {
                width: parent.width
                visible: page.screenState.headerAnchored
                height: visible ? page.screenState.anchorHeight : 0
            }
            Loader {
                objectName: "topSitesHeader"
                width: parent.width
                active: page.screenState.hasHeaderItem && !page.screenState.headerAnchored
                sourceComponent: AdView {
                    item: page.screenState.headerItem
                    onClosed: page.screenState.onHeaderAdClosed()
                }
            }

            BusyIndicator {
                objectName: "topSitesLoading"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: !page.screenState.loaded
                running: visible
            }

            Column {
                objectName: "topSitesControls"
                width: parent.width
                visible: page.screenState.loaded
                spacing: 4

                Row {
                    width: parent.width
                    spacing: 4
                    CheckBox {
                        objectName: "topSitesHideBox"
                        anchors.verticalCenter: parent.verticalCenter
                        checked: !page.screenState.showOnConnect
                        onToggled: page.screenState.setHideOnConnect(checked)
                    }
                    Text {
                        objectName: "topSitesHideLabel"
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - 48 - (more.visible ? more.width + 8 : 0)
                        text: page.text(page.screenState.hideLabelKey)
                        color: Theme.text
                        font.pixelSize: 14
                        wrapMode: Text.Wrap
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: page.screenState.toggleShowOnConnect()
                        }
                    }
                    Button {
                        id: more
                        objectName: "topSitesMore"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: page.screenState.showMore
                        text: page.text("top_sites_more")
                        flat: true
                        onClicked: page.screenState.openMore()
                    }
                }

                Row {
                    objectName: "topSitesStayOpenRow"
                    visible: page.screenState.openedOnConnect
                    width: parent.width
                    spacing: 4
                    CheckBox {
                        objectName: "topSitesStayOpenBox"
                        anchors.verticalCenter: parent.verticalCenter
                        checked: page.screenState.stayOpen
                        onToggled: page.screenState.setStayOpen(checked)
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: page.text("stay_open")
                        color: Theme.text
                        font.pixelSize: 14
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: page.screenState.toggleStayOpen()
                        }
                    }
                    Text {
                        objectName: "topSitesCountdown"
                        anchors.verticalCenter: parent.verticalCenter
                        // Set apart from the box's label, which it does not continue.
                        leftPadding: 16
                        visible: page.screenState.counting
                        text: page.text("seconds_till_dismiss",
                                        { "seconds": String(page.screenState.secondsLeft),
                                          "second_unit": page.text("second_unit") })
                        color: Theme.text
                        font.pixelSize: 14
                    }
                }

                Column {
                    objectName: "topSitesEmpty"
                    width: parent.width
                    visible: page.screenState.tiles.length === 0
                    spacing: 20
                    Text {
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        text: page.text("empty_content")
                        color: Theme.text
                        font.pixelSize: 15
                        wrapMode: Text.Wrap
                    }
                    FilledButton {
                        objectName: "topSitesRefresh"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: page.text("refresh")
                        labelSize: 16
                        onClicked: page.screenState.refresh()
                    }
                }
            }

            // The tiles, spread evenly across each row.
            Grid {
                id: grid
                objectName: "topSitesTiles"
                width: parent.width
                readonly property int fit: Math.max(1, Math.floor((width + 5) / 95))
                columns: fit
                columnSpacing: fit > 1 ? Math.max(5, (width - fit * 90) / (fit - 1)) : 0
                rowSpacing: 25
                Repeater {
                    model: page.screenState.tiles
                    TopSiteTile {
                        required property var modelData
                        required property int index
                        site: modelData
                        onTapped: page.screenState.openTile(index)
                    }
                }
            }
        }
    }

    AnchorBanner {
        objectName: "topSitesAnchorBanner"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        active: page.screenState.headerAnchored
        item: page.screenState.headerItem
        maxHeight: 90
        onMeasured: (height) => page.screenState.measureHeaderBanner(height)
        onClosed: page.screenState.onHeaderAdClosed()
    }
}
