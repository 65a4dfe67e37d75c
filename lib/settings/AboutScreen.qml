import QtQuick
import Morvaleq.Look
import Morvaleq.Ui

// The logo, the version, what the app is for and the update check
// (about_screen.h).
PageFrame {
    id: page
    objectName: "aboutScreen"
    property QtObject screenState
    readonly property int texts: typeof localizer !== "undefined" && localizer ? localizer.revision : 0
    title: { texts; return localizer.text("menu_about") }

    ScrollHintView {
        id: scroller
        anchors.fill: parent
        padding: 24

        Column {
            width: scroller.availableWidth
            spacing: 20

            Image {
                objectName: "aboutLogo"
                visible: page.screenState.logo !== ""
                anchors.horizontalCenter: parent.horizontalCenter
                width: parent.width
                height: 150
                source: visible ? "qrc:/" + page.screenState.logo : ""
                sourceSize.height: 150
                fillMode: Image.PreserveAspectFit
                asynchronous: true
            }
            Text {
                objectName: "aboutVersion"
                width: parent.width
                text: page.screenState.versionText
                color: Theme.text
                font.family: Theme.fontFamily
                font.bold: true
                font.pixelSize: 18
                horizontalAlignment: Text.AlignHCenter
            }
            Text {
                objectName: "aboutIntent"
                width: parent.width
                text: { page.texts; return localizer.text("app_intent") }
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: 15
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            Rectangle {
                id: updateButton
                objectName: "aboutUpdateButton"
                visible: page.screenState.showUpdateButton
                width: parent.width
                height: 50
                radius: 4
                color: updateArea.pressed ? Qt.rgba(1, 1, 1, 0.1) : "transparent"
                border.color: Theme.primary
                border.width: 1
                Text {
                    anchors.centerIn: parent
                    text: { page.texts; return localizer.text("update_check") }
                    color: Theme.primary
                    font.family: Theme.fontFamily
                    font.bold: true
                    font.pixelSize: 18
                }
                MouseArea {
                    id: updateArea
                    anchors.fill: parent
                    onClicked: page.screenState.onCheckUpdateTap()
                }
            }
            Loader {
                objectName: "aboutDiagnostics"
                width: parent.width
                active: page.screenState.diagnosticsSource != ""
                Component.onCompleted: if (active)
                    setSource(page.screenState.diagnosticsSource, { panelState: page.screenState.diagnosticsState })
            }
        }
    }
}
