import QtQuick
import QtQuick.Controls
import Morvaleq.Look
import Morvaleq.Ui

// The automatic-country switch, the chosen country, and the picker sheet
// that rises from the bottom (country_screen.h).
PageFrame {
    id: page
    objectName: "countryScreen"
    property QtObject screenState
    readonly property int texts: typeof localizer !== "undefined" && localizer ? localizer.revision : 0
    title: { texts; return localizer.text("country_title") }

    Column {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        SettingsCard {
            objectName: "countryAutomatic"
            title: { page.texts; return localizer.text("country_set_automatically") }
            trailing: "switch"
            checked: page.screenState.automatic
            onToggled: value => page.screenState.onAutoCountryToggled(value)
        }
        SettingsCard {
            objectName: "countryChosen"
            title: page.screenState.countryTitle
            subtitle: page.screenState.countryName
            trailing: page.screenState.automatic ? "" : "arrow"
            onTapped: page.screenState.onCountryRowTap()
        }
    }

    // The picker: as tall as the window less its top part, over the page.
    Rectangle {
        objectName: "countryPickerBarrier"
        visible: page.screenState.pickerOpen
        parent: page
        z: 1
        anchors.fill: parent
        color: "#8A000000"
        MouseArea {
            anchors.fill: parent
            onClicked: page.screenState.closePicker()
        }
    }
    Rectangle {
        id: sheet
        objectName: "countryPicker"
        visible: page.screenState.pickerOpen
        parent: page
        z: 2
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: parent.height - 37.33
        radius: 16
        color: "black"

        TextField {
            id: search
            objectName: "countrySearch"
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.margins: 16
            placeholderText: { page.texts; return localizer.text("search_label") }
            leftPadding: 40
            color: "white"
            onTextChanged: page.screenState.setSearch(text)
        }
        Icon {
            objectName: "countrySearchIcon"
            anchors.left: search.left
            anchors.leftMargin: 8
            anchors.verticalCenter: search.verticalCenter
            codePoint: 0xE567
            color: "white"
        }
        ListView {
            objectName: "countryList"
            anchors.top: search.bottom
            anchors.topMargin: 8
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            clip: true
            model: page.screenState.countries
            delegate: Item {
                required property var modelData
                objectName: "country_" + modelData.code
                width: ListView.view.width
                height: 44
                Text {
                    anchors.left: parent.left
                    anchors.leftMargin: 24
                    anchors.verticalCenter: parent.verticalCenter
                    text: modelData.name
                    color: "white"
                    font.family: Theme.fontFamily
                    font.pixelSize: 15
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: page.screenState.onCountryPicked(modelData.code)
                }
            }
        }
        onVisibleChanged: if (visible) search.text = ""
    }
}
