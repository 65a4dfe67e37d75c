import QtQuick

// A view inside a dialog, made from its QML file and properties; a view that
// declares `dialog` gets the open dialog, to close it with a result.
Loader {
    id: loader
    property var view
    property QtObject dialog

    Component.onCompleted: if (view) setSource(view.source, view.properties)
    onLoaded: if ("dialog" in item) item.dialog = loader.dialog
}
