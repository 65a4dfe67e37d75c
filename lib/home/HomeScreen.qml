import QtQuick
import Morvaleq.Look
import Morvaleq.Ui
import "../account"
import "../content"
import "../tunnel"

// The home page: notice bar, plan usage, check-in and share, the connect
// button with its status, the selected node and the footer advertisement.
// Everything it shows and does is the state's (home_screen.h).
PageFrame {
    id: page
    property QtObject screenState
    readonly property int texts: typeof localizer !== "undefined" && localizer ? localizer.revision : 0

    function text(key) {
        return page.texts, localizer.text(key)
    }

    leadingWidth: 112
    leading: Row {
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        IconButton {
            objectName: "homeMenuButton"
            codePoint: page.screenState.menuIcon
            onClicked: page.screenState.onHomeMenuTap()
        }
        IconButton {
            objectName: "homeLoginButton"
            visible: page.screenState.showLoginButton
            toolTip: page.text("login")
            // A dialog opened under the pointer lies over the button: no hint over it.
            toolTipAllowed: !page.underDialog
            codePoint: page.screenState.loginIcon
            onClicked: page.screenState.onLoginButtonTap()
        }
    }
    actions: [
        Row {
            objectName: "homeAppBarActions"
            Repeater {
                model: page.screenState.appBarActions
                IconButton {
                    objectName: "homeAppBarAction"
                    codePoint: modelData.icon === undefined || modelData.icon === null ? 0 : modelData.icon
                    onClicked: page.screenState.onAppBarActionTap(modelData.route)
                }
            }
        }
    ]

    Flickable {
        id: scroller
        objectName: "homeBody"
        anchors.fill: parent
        contentWidth: width
        contentHeight: body.height
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: body
            width: scroller.width
            spacing: 0

            NoticeBar {
                objectName: "homeNoticeBar"
                width: parent.width
                visible: page.screenState.noticeBarText !== ""
                height: visible ? 42 : 0
                text: page.screenState.noticeBarText
                onTapped: page.screenState.onNoticeBarTap()
            }

            Item { width: 1; height: 16 }

            Row {
                id: tiles
                readonly property real part: (width - 2 * spacing) / 3
                x: 16
                width: parent.width - 32
                spacing: 10
                PlanUsageCard {
                    width: tiles.part
                }
                CheckInButton {
                    width: tiles.part
                    checkIn: page.screenState.checkIn
                    label: page.text("check_in")
                }
                Rectangle {
                    objectName: "homeShareButton"
                    width: tiles.part
                    height: 42
                    radius: 10
                    color: "transparent"
                    border.color: Qt.rgba(1, 1, 1, 0.6)
                    border.width: 1
                    Row {
                        anchors.centerIn: parent
                        spacing: 6
                        Icon {
                            anchors.verticalCenter: parent.verticalCenter
                            codePoint: page.screenState.shareIcon
                            size: 20
                            color: Theme.text
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: page.text("share_home")
                            color: Theme.text
                            font.pixelSize: 15
                            font.bold: true
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: page.screenState.onHomeShareTap()
                    }
                }
            }

            // Room for the glow around the button.
            Item {
                width: parent.width
                height: 290
                ConnectButton {
                    anchors.centerIn: parent
                    color: page.screenState.buttonColor
                    fullStrength: page.screenState.fullStrength
                    image: page.screenState.connectionImage
                    spinning: page.screenState.ringSpinning
                    reversed: page.screenState.ringReversed
                    arcCount: page.screenState.ringArcCount
                    glowing: page.screenState.glowing
                    onTapped: page.screenState.onConnectButtonTap()
                }
            }

            Text {
                objectName: "homeStatusText"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: page.text(page.screenState.statusKey)
                color: "#FFFFFF"
                font.bold: true
                font.pixelSize: 22
            }

            Item { width: 1; height: 24 }

            SelectedNodeCard {
                x: 16
                width: parent.width - 32
                cardState: page.screenState.nodeCard
            }

            Item { width: 1; height: 16 }

            // The footer: room under an anchored banner, or the banner itself.
            Item {
                objectName: "homeFooterSpacer"
                width: parent.width
                visible: page.screenState.footerAnchored
                height: visible ? page.screenState.anchorHeight : 0
            }
            Loader {
                objectName: "homeFooter"
                width: parent.width
                active: page.screenState.hasFooterItem && !page.screenState.footerAnchored
                sourceComponent: AdView {
                    item: page.screenState.footerItem
                    onClosed: page.screenState.onFooterAdClosed()
                }
            }
        }
    }

    // The anchored footer banner, over the bottom edge of the page.
    AnchorBanner {
        objectName: "homeAnchorBanner"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        active: page.screenState.footerAnchored
        item: page.screenState.footerItem
        maxHeight: page.screenState.anchorBannerMaxHeight(page.Window.height)
        onMeasured: (height) => page.screenState.measureFooterBanner(height)
        onClosed: page.screenState.onFooterAdClosed()
    }

    // The expiry notice: a snack bar at the foot of the page.
    Rectangle {
        objectName: "homeExpiryNotice"
        visible: page.screenState.expiryNotice !== ""
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: notice.implicitHeight + 28
        color: "#EF5350"
        Text {
            id: notice
            anchors.centerIn: parent
            width: parent.width - 32
            text: page.screenState.expiryNotice
            color: "#FFFFFF"
            font.pixelSize: 15
            wrapMode: Text.Wrap
        }
    }

    Component.onCompleted: Qt.callLater(function () { if (page.screenState) page.screenState.onHomeFirstFrame() })
}
