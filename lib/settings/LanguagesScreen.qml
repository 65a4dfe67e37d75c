import QtQuick
import Morvaleq.Look
import Morvaleq.Ui

// The languages, each named in itself (languages_screen.h).
PageFrame {
    id: page
    objectName: "languagesScreen"
    property QtObject screenState
    readonly property int texts: typeof localizer !== "undefined" && localizer ? localizer.revision : 0
    title: { texts; return localizer.text("languages_title") }

    Column {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12
        Repeater {
            model: page.screenState.languages
            delegate: Rectangle {
                required property var modelData
                objectName: "language_" + modelData.code
                width: parent.width
                height: 56
                radius: 8
                color: Qt.rgba(1, 1, 1, 0.08)
                Text {
                    objectName: "language_" + modelData.code + "_name"
                    anchors.left: parent.left
                    anchors.leftMargin: 16
                    anchors.verticalCenter: parent.verticalCenter
                    text: modelData.name
                    color: modelData.current ? Theme.primary : Theme.text
                    font.family: Theme.fontFamily
                    font.bold: true
                    font.pixelSize: 16
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: page.screenState.onLanguageChosen(modelData.code)
                }
            }
        }
    }
}
