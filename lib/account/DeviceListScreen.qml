import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Morvaleq.Look
import Morvaleq.Ui

// The device list; `screenState` is its DeviceListScreen. Device names and
// models are the server's texts and are shown as plain text only.
PageFrame {
    id: page
    objectName: "deviceListScreen"
    property QtObject screenState

    readonly property bool hasLocalizer: typeof localizer !== "undefined" && !!localizer
    readonly property int revision: hasLocalizer ? localizer.revision : 0
    function tr(key) {
        revision
        return hasLocalizer ? localizer.text(key, {}, key) : key
    }

    title: tr("device_unbind_title")

    ProgressBar {
        objectName: "deviceListProgress"
        visible: !!page.screenState && page.screenState.busy
        indeterminate: true
        width: parent.width
        height: 4
        z: 1
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        anchors.topMargin: 4
        contentWidth: width
        contentHeight: table.implicitHeight + 20
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ColumnLayout {
            id: table
            x: 12
            width: scroller.width - 24
            spacing: 0

            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 10
                Layout.bottomMargin: 8
                Text {
                    Layout.fillWidth: true
                    text: page.tr("device")
                    font.family: Theme.fontFamily
                    font.pixelSize: 16
                    font.bold: true
                    color: Theme.text
                }
                Text {
                    Layout.preferredWidth: 110
                    horizontalAlignment: Text.AlignHCenter
                    text: page.tr("device_actions")
                    font.family: Theme.fontFamily
                    font.pixelSize: 16
                    font.bold: true
                    color: Theme.text
                }
            }

            Repeater {
                model: !!page.screenState ? page.screenState.rows : []
                delegate: Item {
                    objectName: "deviceRow"
                    required property int index
                    required property var modelData
                    Layout.fillWidth: true
                    implicitHeight: cells.implicitHeight + 16

                    RowLayout {
                        id: cells
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                objectName: "deviceName"
                                Layout.fillWidth: true
                                textFormat: Text.PlainText
                                text: modelData.name
                                font.family: Theme.fontFamily
                                font.pixelSize: 14
                                font.bold: true
                                color: Theme.text
                                wrapMode: Text.Wrap
                            }
                            Text {
                                objectName: "deviceModel"
                                Layout.fillWidth: true
                                Layout.minimumHeight: 12
                                textFormat: Text.PlainText
                                text: modelData.model
                                font.family: Theme.fontFamily
                                font.pixelSize: 12
                                color: Theme.text
                                wrapMode: Text.Wrap
                            }
                            Text {
                                objectName: "devicePlatform"
                                Layout.fillWidth: true
                                Layout.minimumHeight: 12
                                textFormat: Text.PlainText
                                text: modelData.platformLine
                                font.family: Theme.fontFamily
                                font.pixelSize: 12
                                color: Theme.text
                                wrapMode: Text.Wrap
                            }
                            Text {
                                objectName: "deviceLastUsed"
                                Layout.fillWidth: true
                                textFormat: Text.PlainText
                                text: modelData.lastUsed
                                font.family: Theme.fontFamily
                                font.pixelSize: 12
                                color: Theme.text
                                wrapMode: Text.Wrap
                            }
                        }
                        Item {
                            Layout.preferredWidth: 110
                            Layout.preferredHeight: 35
                            Text {
                                objectName: "currentDevice"
                                visible: modelData.current
                                anchors.centerIn: parent
                                text: page.tr("current_device")
                                font.family: Theme.fontFamily
                                font.bold: true
                                color: Theme.text
                            }
                            BusyIndicator {
                                objectName: "deviceUnbinding"
                                visible: !modelData.current && modelData.loading
                                running: visible
                                anchors.centerIn: parent
                                width: 28
                                height: 28
                            }
                            FilledButton {
                                objectName: "unbindButton"
                                visible: !modelData.current && !modelData.loading
                                anchors.centerIn: parent
                                implicitWidth: 100
                                implicitHeight: 35
                                labelSize: 14
                                text: page.tr("unbind")
                                onClicked: page.screenState.unbind(index)
                            }
                        }
                    }
                    Rectangle {
                        anchors.bottom: parent.bottom
                        width: parent.width
                        height: 1
                        color: Theme.primary
                    }
                }
            }
        }
    }
}
