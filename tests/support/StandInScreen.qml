import QtQuick
import Morvaleq.Look
import Morvaleq.Ui

// A route's screen in a test that does not build the real one: its route and what it was given.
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
