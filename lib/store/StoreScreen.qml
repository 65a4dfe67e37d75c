import QtQuick
import QtQuick.Controls
import Morvaleq.Look
import Morvaleq.Ui

// The store; `screenState` is its StoreScreen: the notice bar, the two tabs
// of plan cards and, once a plan is chosen, the device count, the total and
// the checkout button.
PageFrame {
    id: page
    objectName: "storeScreen"
    property QtObject screenState

    readonly property bool hasLocalizer: typeof localizer !== "undefined" && !!localizer
    readonly property int revision: hasLocalizer ? localizer.revision : 0
    function tr(key) {
        revision
        return hasLocalizer ? localizer.text(key, {}, key) : key
    }

    title: tr("store_title")

    Column {
        id: top
        width: parent.width

        Rectangle {
            objectName: "storeNoticeBar"
            visible: !!page.screenState && page.screenState.noticeBar !== ""
            width: parent.width
            height: visible ? noticeText.implicitHeight + 16 : 0
            color: "#F76525"
            Text {
                id: noticeText
                anchors.centerIn: parent
                width: parent.width - 24
                textFormat: Text.PlainText
                text: page.screenState ? page.screenState.noticeBar : ""
                color: "#FFFFFF"
                font.family: Theme.fontFamily
                font.pixelSize: 14
                font.bold: true
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
        }

        Row {
            id: tabBar
            objectName: "storeTabBar"
            width: parent.width
            height: 48
            Repeater {
                model: ["plan_regular", "plan_vip"]
                delegate: Item {
                    required property var modelData
                    required property int index
                    readonly property bool current: !!page.screenState && page.screenState.currentTab === index
                    objectName: "storeTab_" + index
                    width: tabBar.width / 2
                    height: tabBar.height
                    Text {
                        anchors.centerIn: parent
                        text: page.tr(modelData)
                        color: parent.current ? Theme.primary : Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: 16
                        font.bold: parent.current
                    }
                    Rectangle {
                        anchors.bottom: parent.bottom
                        width: parent.width
                        height: 2
                        color: Theme.primary
                        visible: parent.current
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: page.screenState.currentTab = index
                    }
                }
            }
        }

        ProgressBar {
            objectName: "storeProgress"
            visible: !!page.screenState && page.screenState.plansLoading
            indeterminate: true
            width: parent.width
            height: visible ? 4 : 0
        }
    }

    Item {
        id: lists
        anchors.top: top.bottom
        anchors.bottom: panel.visible ? panel.top : parent.bottom
        width: parent.width
        Text {
            objectName: "appStoreNotice"
            anchors.centerIn: parent
            width: parent.width - 48
            visible: text !== ""
            text: page.screenState ? page.screenState.appStoreNotice : ""
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: 16
        }
        PlanListView {
            objectName: "regularPlanList"
            anchors.fill: parent
            visible: !!page.screenState && page.screenState.currentTab === 0 && page.screenState.appStoreNotice === ""
            list: page.screenState ? page.screenState.regularList : null
        }
        PlanListView {
            objectName: "vipPlanList"
            anchors.fill: parent
            visible: !!page.screenState && page.screenState.currentTab === 1 && page.screenState.appStoreNotice === ""
            list: page.screenState ? page.screenState.vipList : null
        }
    }

    Rectangle {
        id: panel
        objectName: "checkoutPanel"
        visible: !!page.screenState && page.screenState.hasSelection
        anchors.bottom: parent.bottom
        width: parent.width
        height: visible ? 128 : 0
        color: "#FFFFFF"

        Row {
            id: devices
            x: 16
            y: 10
            width: parent.width - 32
            height: 40
            spacing: 8
            Text {
                objectName: "checkoutDeviceLabel"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - minus.width - count.width - plus.width - 3 * parent.spacing
                text: page.screenState ? page.screenState.deviceLabel : ""
                color: "#000000"  // on the white bottom panel
                font.family: Theme.fontFamily
                font.pixelSize: 15
            }
            IconButton {
                id: minus
                objectName: "removeDeviceButton"
                anchors.verticalCenter: parent.verticalCenter
                codePoint: 0xE516
                enabled: !!page.screenState && page.screenState.canRemoveDevice
                color: enabled ? Theme.primary : "#BDBDBD"
                onClicked: page.screenState.removeDevice()
            }
            Text {
                id: count
                objectName: "deviceCount"
                anchors.verticalCenter: parent.verticalCenter
                width: 36
                horizontalAlignment: Text.AlignHCenter
                text: page.screenState ? page.screenState.deviceCount : ""
                color: "#000000"  // on the white bottom panel
                font.family: Theme.fontFamily
                font.pixelSize: 18
                font.bold: true
            }
            IconButton {
                id: plus
                objectName: "addDeviceButton"
                anchors.verticalCenter: parent.verticalCenter
                codePoint: 0xE047
                enabled: !!page.screenState && page.screenState.canAddDevice
                color: enabled ? Theme.primary : "#BDBDBD"
                onClicked: page.screenState.addDevice()
            }
        }
        Row {
            x: 16
            anchors.top: devices.bottom
            anchors.topMargin: 8
            width: parent.width - 32
            spacing: 12
            Column {
                width: parent.width - checkoutButton.width - parent.spacing
                anchors.verticalCenter: parent.verticalCenter
                Text {
                    text: page.tr("checkout_total")
                    color: "#000000"  // on the white bottom panel
                    font.family: Theme.fontFamily
                    font.pixelSize: 13
                }
                Text {
                    objectName: "checkoutTotal"
                    text: page.screenState ? page.screenState.totalText : ""
                    color: "#F76525"
                    font.family: Theme.fontFamily
                    font.pixelSize: 24
                    font.bold: true
                }
            }
            FilledButton {
                id: checkoutButton
                objectName: "checkoutButton"
                text: page.tr("checkout")
                enabled: !!page.screenState && !page.screenState.checkoutRunning
                onClicked: page.screenState.startCheckout()
            }
        }
    }
}
