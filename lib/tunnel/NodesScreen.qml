import QtQuick
import Morvaleq.Look
import Morvaleq.Ui
import "../home"

// The nodes screen: the notice, a tab per node type, each tab a node tree.
PageFrame {
    id: page
    objectName: "nodesScreen"
    property QtObject screenState
    property int currentTab: screenState ? screenState.initialIndex : 0

    title: screenState ? screenState.title : ""
    actions: [
        IconButton {
            objectName: "nodesCountryButton"
            visible: page.screenState && page.screenState.showCountryButton
            codePoint: page.screenState ? page.screenState.countryIcon : 0
            color: Theme.text
            onClicked: page.screenState.showCountryLocationDialog()
        }
    ]

    Column {
        id: top
        width: parent.width
        NoticeBar {
            objectName: "nodesNoticeBar"
            width: parent.width
            visible: page.screenState && page.screenState.notice !== ""
            height: visible ? 42 : 0
            text: page.screenState ? page.screenState.notice : ""
            onTapped: page.screenState.openNodesNoticeLink()
        }
        Row {
            id: tabBar
            objectName: "nodesTabBar"
            width: parent.width
            height: 48
            Repeater {
                model: page.screenState ? page.screenState.tabs : []
                delegate: Item {
                    required property var modelData
                    required property int index
                    objectName: "nodesTab_" + index
                    width: tabBar.width / Math.max(1, page.screenState.tabs.length)
                    height: tabBar.height
                    Text {
                        anchors.centerIn: parent
                        width: parent.width - 8
                        horizontalAlignment: Text.AlignHCenter
                        elide: Text.ElideRight
                        text: modelData.label
                        color: page.currentTab === index ? Theme.primary : Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: 16
                        font.bold: page.currentTab === index
                    }
                    Rectangle {
                        anchors.bottom: parent.bottom
                        width: parent.width
                        height: 2
                        color: Theme.primary
                        visible: page.currentTab === index
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: page.currentTab = index
                    }
                }
            }
        }
    }

    Item {
        id: views
        anchors.top: top.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        Repeater {
            model: page.screenState ? page.screenState.trees : []
            delegate: NodeTree {
                required property var modelData
                required property int index
                anchors.fill: parent
                visible: page.currentTab === index
                tree: modelData
            }
        }
        Rectangle {
            objectName: "nodesProgressBar"
            visible: page.screenState && page.screenState.fetching
            width: parent.width
            height: 3
            color: Theme.primary
            SequentialAnimation on opacity {
                running: parent.visible
                loops: Animation.Infinite
                NumberAnimation { from: 1; to: 0.3; duration: 600 }
                NumberAnimation { from: 0.3; to: 1; duration: 600 }
            }
        }
    }
}
