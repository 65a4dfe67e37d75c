import QtQuick
import Morvaleq.Look
import Morvaleq.Ui

// The frame of every full page: background, app bar (title, host buttons,
// actions) and body.
//
//   PageFrame {
//       title: localizer.revision, localizer.text("setting")
//       actions: [ IconButton { ... } ]
//       ListView { anchors.fill: parent; ... }     // the body
//   }
Item {
    id: frame
    default property alias child: body.data
    // Replaces the built app bar; the host buttons, titles, leading and actions are then unused.
    property Item appBar: null
    property Item titleView: null
    property string title: ""
    property list<Item> actions
    // Without one, a back button while the page can go back.
    property Item leading: null
    property real leadingWidth: 56
    // An image decoration ({ image: url, fillMode: Image.PreserveAspectCrop }) or a colour; anything else paints nothing.
    // A decoration with "cache: false" keeps its picture only while the page shows it.
    property var background: ({ image: "qrc:/assets/images/background.jpg" })
    readonly property PageFrameState frameState: PageFrameState {}
    // A dialog lies over the page. Hover tips are drawn above every item, the
    // dialogs too, so the page's controls keep theirs hidden meanwhile.
    readonly property bool underDialog: typeof dialogs !== "undefined" && !!dialogs
                                        && dialogs.openDialogs.length > 0

    readonly property bool backgroundIsImage: background !== null && typeof background === "object"
                                              && background.image !== undefined
    readonly property bool backgroundIsColor: !backgroundIsImage && background !== null && background !== undefined
                                              && (typeof background === "string"
                                                  || (typeof background === "object" && background.a !== undefined))

    Image {
        id: backgroundPicture
        objectName: "pageBackgroundImage"
        anchors.fill: parent
        visible: frame.backgroundIsImage
        fillMode: frame.backgroundIsImage && frame.background.fillMode !== undefined ? frame.background.fillMode
                                                                                  : Image.PreserveAspectCrop
        cache: !frame.backgroundIsImage || frame.background.cache !== false
    }
    Rectangle {
        objectName: "pageBackgroundColor"
        anchors.fill: parent
        visible: frame.backgroundIsColor
        color: frame.backgroundIsColor ? frame.background : "transparent"
    }

    Item {
        id: bar
        objectName: "pageAppBar"
        width: parent.width
        height: frame.appBar ? frame.appBar.height : 56

        Item {
            id: builtBar
            anchors.fill: parent
            visible: !frame.appBar

            Item {
                id: leadingSlot
                width: frame.leadingWidth
                height: parent.height
                IconButton {
                    objectName: "pageBackButton"
                    anchors.centerIn: parent
                    visible: !frame.leading && typeof router !== "undefined" && !!router && router.canPop
                    codePoint: 0xE092
                    onClicked: router.pop()
                }
            }

            Item {
                id: titleSlot
                anchors.centerIn: parent
                width: Math.max(0, parent.width - 2 * Math.max(leadingSlot.width, actionRow.width))
                height: parent.height
                // Made only while there is a title, so that a page without one loads no font for it.
                Loader {
                    anchors.fill: parent
                    active: !frame.titleView && frame.title !== ""
                    sourceComponent: Text {
                        objectName: "pageTitle"
                        text: frame.title
                        color: Theme.primary
                        font.bold: true
                        font.pixelSize: 26
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideRight
                    }
                }
                Image {
                    objectName: "pageAppIcon"
                    visible: !frame.titleView && frame.title === ""
                    anchors.centerIn: parent
                    height: 40
                    width: parent.width
                    // Not for the first frame, which does not wait for it.
                    source: visible && FirstFrame.drawn ? frame.frameState.appIconSource : ""
                    sourceSize.height: height
                    fillMode: Image.PreserveAspectFit
                    asynchronous: true
                }
            }

            Row {
                id: actionRow
                objectName: "pageActions"
                anchors.right: parent.right
                height: parent.height
                IconButton {
                    objectName: "hostRecheckButton"
                    visible: frame.frameState.showRecheckButton
                    anchors.verticalCenter: parent.verticalCenter
                    codePoint: 0xE5B5
                    onClicked: frame.frameState.recheckHosts()
                }
                IconButton {
                    objectName: "hostResetButton"
                    visible: frame.frameState.showResetButton
                    anchors.verticalCenter: parent.verticalCenter
                    codePoint: 0xE51B
                    onClicked: frame.frameState.resetHosts()
                }
            }
        }
    }

    Item {
        id: body
        objectName: "pageBody"
        anchors.top: bar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
    }

    // The background is decoded once, at the size it is drawn, not at the
    // picture's own. Size and source are set together, so that no request
    // goes out while only one side of the size is known.
    function askForBackground() {
        backgroundPicture.sourceSize = Qt.size(width, height)
        backgroundPicture.source = backgroundIsImage && width > 0 && height > 0 ? background.image : ""
    }
    onWidthChanged: askForBackground()
    onHeightChanged: askForBackground()
    onBackgroundChanged: askForBackground()

    Component.onCompleted: {
        askForBackground()
        if (appBar) {
            appBar.parent = bar
            return
        }
        if (leading)
            leading.parent = leadingSlot
        if (titleView) {
            titleView.parent = titleSlot
            titleView.anchors.centerIn = titleSlot
        }
        for (let i = 0; i < actions.length; ++i) {
            actions[i].parent = actionRow
            actions[i].anchors.verticalCenter = actionRow.verticalCenter
        }
    }
}
