import QtQuick

// The root view's overlay entries, each filling the window, newest on top.
Item {
    id: root
    property QtObject entries

    Repeater {
        model: root.entries ? root.entries.entries : []

        delegate: Item {
            id: entry
            required property QtObject modelData
            objectName: "overlayEntry"
            width: root.width
            height: root.height

            Loader {
                anchors.fill: parent
                Component.onCompleted: setSource(entry.modelData.source, { entryState: entry.modelData.state })
            }
        }
    }
}
