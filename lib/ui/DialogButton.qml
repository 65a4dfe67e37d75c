import QtQuick

// A filled button as wide as the dialog that closes it with `result`.
FilledButton {
    property QtObject dialog
    property string label
    property var result
    objectName: "dialogFooterButton"
    width: parent ? parent.width : implicitWidth
    text: label
    onClicked: if (dialog) dialog.close(result)
}
