import QtQuick
import QtQuick.Controls
import Morvaleq.Look
import Morvaleq.Ui

// The administrators' diagnostics panel at the foot of the about page
// (diagnostics_panel.h).
Column {
    id: panel
    objectName: "diagnosticsPanel"
    property QtObject panelState
    readonly property int texts: typeof localizer !== "undefined" && localizer ? localizer.revision : 0
    width: parent ? parent.width : 400
    spacing: 6

    function tr(key, fallback) { texts; return localizer.text(key, {}, fallback) }

    Component.onCompleted: if (panelState) panelState.onShown()

    component FactText: Text {
        width: panel.width
        color: Theme.text
        font.family: Theme.fontFamily
        font.pixelSize: 14
        wrapMode: Text.WrapAnywhere
    }
    component Heading: Text {
        width: panel.width
        color: Theme.text
        font.family: Theme.fontFamily
        font.bold: true
        font.pixelSize: 26
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }
    component PanelField: TextField {
        width: panel.width
        color: Theme.primary
        font.family: Theme.fontFamily
        font.pixelSize: 16
        // The boxed field keeps its text off the box's edge.
        leftPadding: 10
        rightPadding: 10
        background: Rectangle { color: "#FFFFFF"; radius: 4 }
    }

    Repeater {
        model: panel.panelState ? panel.panelState.factRows : []
        FactText { objectName: "factRow"; text: modelData }
    }
    Item { width: 1; height: 12 }
    FactText { text: panel.tr("clipboard_data", "Clipboard Data"); font.bold: true; font.pixelSize: 16 }
    Repeater {
        model: panel.panelState ? panel.panelState.clipboardRows : []
        FactText { objectName: "clipboardRow"; text: modelData }
    }
    Item { width: 1; height: 12 }
    FactText { text: panel.tr("app_device_info", "Device Info Plugin"); font.bold: true; font.pixelSize: 16 }
    Repeater {
        model: panel.panelState ? panel.panelState.deviceInfoRows : []
        FactText { text: modelData }
    }

    Item { width: 1; height: 20 }
    Heading { text: panel.tr("setting_brain", undefined) }
    FactText { text: panel.tr("brain_url", undefined); font.bold: true; font.pixelSize: 18 }
    PanelField {
        id: backendField
        objectName: "backendUrlField"
        placeholderText: panel.panelState ? panel.panelState.backendHint : ""
        inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
        text: panel.panelState ? panel.panelState.backendUrlField : ""
        onTextEdited: panel.panelState.backendUrlField = text
        onAccepted: aliasField.forceActiveFocus()
    }
    FactText { text: panel.tr("brain_app", undefined); font.bold: true; font.pixelSize: 18 }
    PanelField {
        id: aliasField
        objectName: "appAliasField"
        placeholderText: "morvaleq"
        text: panel.panelState ? panel.panelState.appAliasField : ""
        onTextEdited: panel.panelState.appAliasField = text
        onAccepted: panel.panelState.retestHostsFromPanelTap()
    }
    ShrinkingHeader {
        objectName: "switchButton"
        anchors.horizontalCenter: parent.horizontalCenter
        controller: panel.panelState ? panel.panelState.switchButtonController : null
        title: panel.tr("brain_change", undefined)
        onTap: panel.panelState.retestHostsFromPanelTap()
    }

    Item { width: 1; height: 20 }
    Heading { text: panel.tr("domain_result", "Domain Result") }
    Repeater {
        model: panel.panelState ? panel.panelState.hostResults : []
        Item {
            objectName: "hostResultRow"
            width: panel.width
            height: Math.max(resultLink.implicitHeight, times.height, 40) + 16
            BulletLinkItem {
                id: resultLink
                anchors.left: parent.left
                anchors.right: times.left
                anchors.rightMargin: 15
                anchors.verticalCenter: parent.verticalCenter
                text: modelData.host
            }
            Column {
                id: times
                anchors.right: statusSlot.left
                anchors.verticalCenter: parent.verticalCenter
                FactText { width: implicitWidth; text: modelData.start; horizontalAlignment: Text.AlignRight }
                FactText {
                    width: implicitWidth
                    visible: modelData.status !== 0
                    text: modelData.duration
                    horizontalAlignment: Text.AlignRight
                }
            }
            Item {
                id: statusSlot
                width: 40
                height: 40
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                ProgressRing {
                    visible: modelData.status === 0
                    anchors.centerIn: parent
                    width: 24
                    height: 24
                    strokeWidth: 4
                    color: "#FFC107"
                }
                Icon {
                    visible: modelData.status !== 0
                    anchors.centerIn: parent
                    codePoint: modelData.status > 0 ? 0xE156 : 0xE16A
                    color: modelData.status > 0 ? "#4CAF50" : "#F44336"
                }
            }
        }
    }
    Repeater {
        model: panel.panelState ? panel.panelState.hostLists : []
        Column {
            objectName: "hostList"
            width: panel.width
            Heading { objectName: "hostListTitle"; text: modelData.title }
            Repeater {
                model: modelData.rows
                DiagnosticsHostRow {
                    width: panel.width
                    url: modelData.url
                    mirror: modelData.mirror
                    panelState: panel.panelState
                }
            }
        }
    }

    Item { width: 1; height: 20 }
    Heading { text: panel.tr("needle_test", "Needle Test") }
    FactText { text: panel.tr("needle_url", "Url"); font.bold: true; font.pixelSize: 18 }
    PanelField {
        objectName: "mirrorUrlField"
        inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
        text: panel.panelState ? panel.panelState.mirrorUrlField : ""
        onTextEdited: panel.panelState.mirrorUrlField = text
        onAccepted: panel.panelState.testMirrorPageUrlTap("")
    }
    ShrinkingHeader {
        objectName: "mirrorButton"
        anchors.horizontalCenter: parent.horizontalCenter
        controller: panel.panelState ? panel.panelState.mirrorButtonController : null
        title: panel.tr("get_needle_domain", "Get Needle Domain")
        onTap: panel.panelState.testMirrorPageUrlTap("")
    }
    // The snack bar stands at the foot of the window, over the page and its
    // dialogs, wherever the panel is scrolled to.
    Rectangle {
        objectName: "diagnosticsSnack"
        parent: panel.Window.contentItem
        visible: !!parent && !!panel.panelState && panel.panelState.snackText !== ""
        z: 1000
        anchors.left: parent ? parent.left : undefined
        anchors.right: parent ? parent.right : undefined
        anchors.bottom: parent ? parent.bottom : undefined
        anchors.margins: 12
        height: Math.max(48, snack.implicitHeight + 28)
        color: "#323232"
        radius: 4
        Text {
            id: snack
            anchors.verticalCenter: parent.verticalCenter
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.margins: 16
            text: panel.panelState ? panel.panelState.snackText : ""
            color: "#FFFFFF"
            font.family: Theme.fontFamily
            font.pixelSize: 14
            wrapMode: Text.WrapAnywhere
        }
    }
}
