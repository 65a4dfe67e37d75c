import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Morvaleq.Look

// The user's plans on the account page; `sectionState` is its MyPlansSection.
// Order names are the server's texts and are shown as plain text only.
ColumnLayout {
    id: section
    objectName: "myPlans"
    property QtObject sectionState
    spacing: 0

    readonly property bool hasLocalizer: typeof localizer !== "undefined" && !!localizer
    readonly property int revision: hasLocalizer ? localizer.revision : 0
    function tr(key) {
        revision
        return hasLocalizer ? localizer.text(key, {}, key) : key
    }

    Text {
        objectName: "myPlansTitle"
        Layout.fillWidth: true
        text: section.tr("my_plan")
        font.family: Theme.fontFamily
        font.bold: true
        font.pixelSize: 22
        color: Theme.primary
    }

    ProgressBar {
        objectName: "myPlansProgress"
        visible: !!section.sectionState && section.sectionState.loading
        Layout.fillWidth: true
        Layout.topMargin: 6
        Layout.preferredHeight: 4
        indeterminate: true
    }
    Item {
        visible: !section.sectionState || !section.sectionState.loading
        Layout.preferredHeight: 10
    }

    RowLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 44
        Layout.bottomMargin: 4
        Text {
            Layout.fillWidth: true
            text: section.tr("plan")
            font.family: Theme.fontFamily
            font.pixelSize: 14
            color: "#BDBDBD"
        }
        Text {
            text: section.tr("pay_time")
            font.family: Theme.fontFamily
            font.pixelSize: 14
            color: "#BDBDBD"
        }
    }

    Repeater {
        model: !!section.sectionState ? section.sectionState.rows : []
        delegate: Rectangle {
            id: row
            objectName: modelData.enabled ? "enabledOrderRow" : "disabledOrderRow"
            required property var modelData
            readonly property color textColor: modelData.enabled ? Theme.text : Theme.red
            Layout.fillWidth: true
            implicitHeight: rowContent.implicitHeight + 16
            radius: 4
            color: modelData.current ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.16)
                                     : "transparent"

            RowLayout {
                id: rowContent
                anchors.fill: parent
                anchors.margins: 8
                spacing: 8

                RadioButton {
                    objectName: "orderChoice"
                    Layout.alignment: Qt.AlignTop
                    checked: row.modelData.selected
                    enabled: row.modelData.enabled
                    padding: 0
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    RowLayout {
                        Layout.fillWidth: true
                        Text {
                            objectName: "orderName"
                            Layout.fillWidth: true
                            text: row.modelData.name
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.family: Theme.fontFamily
                            font.bold: true
                            font.pixelSize: 16
                            color: row.textColor
                        }
                        Text {
                            objectName: "orderPayTime"
                            text: row.modelData.payTime
                            font.family: Theme.fontFamily
                            font.pixelSize: 14
                            color: row.modelData.current ? Theme.green : row.textColor
                        }
                    }
                    Text {
                        objectName: "orderDays"
                        text: row.modelData.days
                        font.family: Theme.fontFamily
                        font.pixelSize: 14
                        color: row.textColor
                    }
                    Text {
                        objectName: "orderDevices"
                        text: row.modelData.devices
                        font.family: Theme.fontFamily
                        font.pixelSize: 14
                        color: row.textColor
                    }
                }
            }

            // Over the choice too: a tap asks first, and the choice follows the section's state.
            MouseArea {
                objectName: "orderRowTap"
                anchors.fill: parent
                enabled: row.modelData.enabled
                onClicked: section.sectionState.choose(row.modelData.oid)
            }
        }
    }
}
