import QtQuick

Item {
    id: initScreen
}
