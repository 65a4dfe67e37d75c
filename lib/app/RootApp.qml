import QtQuick
import Morvaleq.Look
import Morvaleq.Ui

// The application view: the page stack that the router drives, the overlay
// entries above it and the dialog overlay on top. Every page draws its own
// background; the window's colour shows where none does.
Item {
    id: root
    objectName: "rootApp"
    // Tests turn the page transitions off.
    property bool transitions: true

    PageStack {
        anchors.fill: parent
        transitions: root.transitions
        pages: typeof router === "undefined" ? null : router
    }

    OverlayLayer {
        objectName: "overlayLayer"
        anchors.fill: parent
        entries: typeof overlay === "undefined" ? null : overlay
    }

    PageNoticeBar {}

    DialogOverlay {
        anchors.fill: parent
        service: typeof dialogs === "undefined" ? null : dialogs
    }

    // The back action reaches the dialog on top, wherever the focus is.
    Shortcut {
        sequence: "Escape"
        context: Qt.WindowShortcut
        enabled: typeof dialogs !== "undefined" && !!dialogs && dialogs.openDialogs.length > 0
        onActivated: dialogs.backOnTop()
    }
}
