import QtQuick
import Morvaleq.Look
import Morvaleq.Ui

// The settings rows (settings_screen.h).
PageFrame {
    id: page
    objectName: "settingsScreen"
    property QtObject screenState
    readonly property int texts: typeof localizer !== "undefined" && localizer ? localizer.revision : 0
    title: { texts; return localizer.text("setting_title") }

    Column {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        SettingsCard {
            objectName: "settingsRoutingMode"
            visible: page.screenState.showRoutingMode
            title: { page.texts; return localizer.text("setting_routing_mode") }
            subtitle: page.screenState.routingModeText
            subtitleColor: page.screenState.globalMode ? Theme.accent : Theme.text
            trailing: "switch"
            checked: page.screenState.globalMode
            onToggled: value => page.screenState.onRoutingModeToggled(value)
        }
        SettingsCard {
            objectName: "settingsLanguage"
            title: page.screenState.languageTitle
            subtitle: page.screenState.languageText
            onTapped: page.screenState.openLanguages()
        }
        SettingsCard {
            objectName: "settingsCountry"
            title: page.screenState.countryTitle
            subtitle: page.screenState.countryText
            onTapped: page.screenState.openCountry()
        }
        SettingsCard {
            objectName: "settingsDevices"
            title: { page.texts; return localizer.text("device_list") }
            onTapped: page.screenState.openDevices()
        }
    }
}
