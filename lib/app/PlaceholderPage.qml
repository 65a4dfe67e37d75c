import QtQuick
import Morvaleq.Look
import Morvaleq.Ui

// The page of a screen that is not built yet: its route and what it was given.
PageFrame {
    id: page
    property string routeName
    property var arguments: ({})
    title: routeName

    Text {
        anchors.centerIn: parent
        text: page.routeName
        color: Theme.text
        font.pixelSize: 16
    }
}
