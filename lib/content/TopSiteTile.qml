import QtQuick
import QtQuick.Controls
import Morvaleq.Ui

// One site: its logo from the image cache and its name; a tap opens the site.
Rectangle {
    id: tile
    objectName: "topSiteTile"
    property var site: ({})
    signal tapped()
    readonly property bool hasLink: !!site.link
    readonly property bool hasLogo: !!site.logo

    width: 90
    height: column.height + 10
    radius: 6
    color: Qt.rgba(0, 0, 0, 0.35)

    Column {
        id: column
        y: 5
        width: parent.width
        spacing: 10

        Item {
            width: parent.width
            height: 80
            Image {
                id: logo
                objectName: "topSiteLogo"
                anchors.centerIn: parent
                width: 70
                height: 70
                visible: status === Image.Ready
                fillMode: Image.PreserveAspectFit
                asynchronous: true
                source: tile.hasLogo ? tile.site.logoSource : ""
            }
            BusyIndicator {
                anchors.centerIn: parent
                width: 32
                height: 32
                visible: tile.hasLogo && logo.status === Image.Loading
                running: visible
            }
        }

        Item {
            width: parent.width - 8
            x: 4
            height: Math.max(title.implicitHeight, blank.implicitHeight)
            // Two line breaks: every tile keeps the same least title height.
            Text {
                id: blank
                text: "\n\n"
                font.pixelSize: 13
                visible: false
            }
            Text {
                id: title
                objectName: "topSiteTitle"
                width: parent.width
                text: tile.site.title || ""
                color: "#FFFFFF"
                font.pixelSize: 13
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
        }
    }

    MouseArea {
        anchors.fill: parent
        enabled: tile.hasLink
        cursorShape: tile.hasLink ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: tile.tapped()
    }
}
