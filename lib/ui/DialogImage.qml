import QtQuick

Image {
    fillMode: Image.PreserveAspectFit
}
