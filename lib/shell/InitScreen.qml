import QtQuick

Item {
    id: initScreen
    objectName: "initScreen"
}
