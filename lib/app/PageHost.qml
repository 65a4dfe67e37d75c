import QtQuick

// One page of the stack: the screen of a router page, made with its properties.
Item {
    id: host
    property QtObject routePage

    Loader {
        id: screen
        anchors.fill: parent
    }

    Component.onCompleted: {
        if (!routePage)
            return
        if (typeof router !== "undefined" && router)
            router.retain(routePage)
        screen.setSource(routePage.source, routePage.properties)
    }
    Component.onDestruction: {
        if (routePage && typeof router !== "undefined" && router)
            router.release(routePage)
    }
}
