import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Morvaleq.Look

// The phone input: a country selector with flags and search, and the number
// field (digits only, at most 15, not reformatted while typing). `entry` is
// the page's PhoneEntry.
RowLayout {
    id: input
    property QtObject entry
    property string placeholder: ""
    property string searchHint: ""
    property alias field: numberField
    signal submitted()
    spacing: 6

    function flagOf(iso) { return iso ? "qrc:/assets/images/flag/" + iso.toLowerCase() + ".png" : "" }
    // A flag is scaled once when loaded, as finely as the screen shows it.
    readonly property size flagSize: Qt.size(Math.ceil(22 * Screen.devicePixelRatio), Math.ceil(15 * Screen.devicePixelRatio))

    Button {
        id: countryButton
        objectName: "phoneCountryButton"
        flat: true
        focusPolicy: Qt.NoFocus
        contentItem: Row {
            spacing: 6
            Image {
                anchors.verticalCenter: parent.verticalCenter
                source: !!input.entry ? input.flagOf(input.entry.isoCode) : ""
                width: 22
                height: 15
                fillMode: Image.PreserveAspectFit
                sourceSize: input.flagSize
            }
            Text {
                objectName: "phoneDialCode"
                anchors.verticalCenter: parent.verticalCenter
                text: !!input.entry ? input.entry.dialCode : ""
                font.family: Theme.fontFamily
                font.pixelSize: 16
                color: Theme.text
            }
        }
        onClicked: {
            search.text = ""
            selector.open()
            search.forceActiveFocus()
        }
    }

    TextField {
        id: numberField
        objectName: "phoneNumberField"
        Layout.fillWidth: true
        font.family: Theme.fontFamily
        font.pixelSize: 16
        color: Theme.text
        placeholderText: input.placeholder
        inputMethodHints: Qt.ImhDialableCharactersOnly | Qt.ImhNoPredictiveText
        validator: RegularExpressionValidator { regularExpression: /[0-9]{0,15}/ }
        maximumLength: 15
        text: !!input.entry ? input.entry.text : ""
        onTextEdited: input.entry.edit(text, cursorPosition)
        onAccepted: input.submitted()
        Connections {
            target: input.entry
            function onTextChanged() {
                if (numberField.text !== input.entry.text)
                    numberField.text = input.entry.text
                numberField.cursorPosition = input.entry.cursor
            }
        }
    }

    Popup {
        id: selector
        objectName: "phoneCountrySelector"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(360, (parent ? parent.width : 360) - 40)
        height: Math.min(480, (parent ? parent.height : 480) - 80)
        modal: true
        focus: true
        padding: 12
        background: Rectangle { color: "#2A2A2A"; radius: 8 }
        contentItem: ColumnLayout {
            spacing: 8
            TextField {
                id: search
                objectName: "phoneCountrySearch"
                Layout.fillWidth: true
                placeholderText: input.searchHint
                color: Theme.text
                font.family: Theme.fontFamily
            }
            ListView {
                id: countryList
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                model: selector.visible && !!input.entry ? input.entry.countryOptions(search.text) : []
                delegate: ItemDelegate {
                    objectName: "phoneCountryOption"
                    required property var modelData
                    width: countryList.width
                    contentItem: Row {
                        spacing: 10
                        Image {
                            anchors.verticalCenter: parent.verticalCenter
                            source: modelData.flag
                            width: 22
                            height: 15
                            fillMode: Image.PreserveAspectFit
                            sourceSize: input.flagSize
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: modelData.name + "  " + modelData.dialCode
                            textFormat: Text.PlainText
                            font.family: Theme.fontFamily
                            font.pixelSize: 15
                            color: Theme.text
                        }
                    }
                    onClicked: {
                        input.entry.selectCountry(modelData.isoCode)
                        selector.close()
                    }
                }
            }
        }
    }
}
