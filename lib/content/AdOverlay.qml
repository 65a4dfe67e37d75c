import QtQuick
import Morvaleq.Look
import Morvaleq.Ui

// One advertisement above every page: full screen on black, in a dialog box
// over a dimmed backdrop, or in the box alone (float). The corner label
// counts down and closes it.
Item {
    id: overlay
    objectName: "adOverlay"
    property QtObject entryState
    readonly property string kind: entryState ? entryState.dialogKind : "dialog"
    readonly property bool fullScreen: kind === "fullscreen"

    Rectangle {
        objectName: "adBackdrop"
        anchors.fill: parent
        visible: overlay.kind !== "float"
        color: overlay.fullScreen ? "#000000" : "#8A000000"
        MouseArea {
            anchors.fill: parent
            onClicked: if (overlay.fullScreen && overlay.entryState) overlay.entryState.tap()
        }
    }

    Item {
        id: box
        anchors.fill: parent
        anchors.leftMargin: overlay.fullScreen ? 0 : 40
        anchors.rightMargin: overlay.fullScreen ? 0 : 40
        anchors.topMargin: overlay.fullScreen ? 0 : 24
        anchors.bottomMargin: overlay.fullScreen ? 0 : 24

        AdContent {
            id: content
            objectName: "adOverlayContent"
            width: box.width
            height: overlay.fullScreen ? box.height : Math.min(implicitHeight, box.height)
            anchors.centerIn: parent
            ad: overlay.entryState
            minimumTextHeight: 45
        }

        Rectangle {
            objectName: "adCornerButton"
            anchors.top: content.top
            anchors.right: content.right
            anchors.margins: 6
            width: Math.max(27, label.implicitWidth + 10)
            height: 27
            radius: 4
            color: "#FFFFFF"
            Row {
                id: label
                anchors.centerIn: parent
                spacing: 2
                Text {
                    objectName: "adCornerText"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: text !== ""
                    text: overlay.entryState ? overlay.entryState.cornerText : ""
                    color: "#000000"
                    font.pixelSize: 13
                }
                Icon {
                    objectName: "adCloseIcon"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: !!overlay.entryState && overlay.entryState.cornerCloseIcon
                    codePoint: 0xE16A
                    size: 18
                    color: "#000000"
                }
            }
            MouseArea {
                anchors.fill: parent
                onClicked: if (overlay.entryState) overlay.entryState.closePressed()
            }
        }
    }
}
