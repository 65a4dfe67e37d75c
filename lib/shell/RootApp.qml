import QtQuick

Item {
    id: root
    objectName: "rootApp"

    Rectangle {
        anchors.fill: parent
        color: "#121212"
    }

    InitScreen {
        objectName: "initScreen"
        anchors.fill: parent
    }
}
