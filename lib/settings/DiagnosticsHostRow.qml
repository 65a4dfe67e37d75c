import QtQuick
import Morvaleq.Look
import Morvaleq.Ui

// One host or mirror page of the diagnostics panel: the address, a copy
// button and, unless a test runs, a test button (diagnostics_panel.h).
Item {
    id: row
    objectName: "diagnosticsHostRow"
    property string url
    property color rowColor: "#FFFFFF"
    // The panel's list of running tests, so that a row in the mirror-page
    // dialog, drawn once, follows its host's test too.
    readonly property bool testing: !!panelState && panelState.testingAddresses.indexOf(url) >= 0
    property bool mirror: false
    property QtObject panelState
    width: parent ? parent.width : 300
    implicitHeight: Math.max(link.implicitHeight, 40)

    BulletLinkItem {
        id: link
        objectName: "hostRowLink"
        anchors.left: parent.left
        anchors.right: copyButton.left
        anchors.rightMargin: 15
        anchors.verticalCenter: parent.verticalCenter
        text: row.url
        color: row.rowColor
    }
    IconButton {
        id: copyButton
        objectName: "hostRowCopy"
        anchors.right: status.left
        anchors.verticalCenter: parent.verticalCenter
        codePoint: 0xE190
        color: row.rowColor
        onClicked: if (row.panelState) row.panelState.copyHostToClipboard(row.url)
    }
    Item {
        id: status
        width: 40
        height: 40
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        ProgressRing {
            objectName: "hostRowProgress"
            visible: row.testing
            anchors.centerIn: parent
            width: 24
            height: 24
            strokeWidth: 4
            color: "#FFC107"
        }
        IconButton {
            objectName: "hostRowTest"
            visible: !row.testing
            anchors.centerIn: parent
            codePoint: 0xF05BD
            color: row.rowColor
            onClicked: {
                if (!row.panelState) return
                if (row.mirror) row.panelState.testMirrorPageUrlTap(row.url)
                else row.panelState.retestHost(row.url)
            }
        }
    }
}
