import QtQuick
import QtQuick.Controls
import Morvaleq.Look
import Morvaleq.Ui

// The application view: the background, the page stack that the router
// drives, and the dialog overlay on top.
Item {
    id: root
    objectName: "rootApp"
    // Tests turn the page transitions off.
    property bool transitions: true

    Image {
        anchors.fill: parent
        source: "qrc:/assets/images/background.jpg"
        fillMode: Image.PreserveAspectCrop
    }

    StackView {
        id: pageStack
        objectName: "pageStack"
        anchors.fill: parent
        // The router's pages that the stack shows, bottom first.
        property var shown: []

        Component {
            id: pageHost
            PageHost {}
        }

        function operation(transition) {
            return root.transitions ? transition : StackView.Immediate
        }

        function sync() {
            if (typeof router === "undefined" || !router)
                return
            const next = []
            for (let i = 0; i < router.pages.length; ++i)
                next.push(router.pages[i])
            let keep = 0
            while (keep < shown.length && keep < next.length && shown[keep] === next[keep])
                ++keep
            if (keep === shown.length && keep === next.length)
                return
            if (keep > 0 && keep === shown.length - 1 && keep === next.length - 1) {
                replace(currentItem, pageHost, { routePage: next[keep] }, operation(StackView.ReplaceTransition))
            } else {
                const single = (next.length - keep) + (shown.length - keep) === 1
                if (keep < shown.length) {
                    if (keep === 0)
                        clear(StackView.Immediate)
                    else
                        pop(get(keep - 1), single ? operation(StackView.PopTransition) : StackView.Immediate)
                }
                for (let j = keep; j < next.length; ++j)
                    push(pageHost, { routePage: next[j] },
                         single && keep > 0 ? operation(StackView.PushTransition) : StackView.Immediate)
            }
            shown = next
        }

        Component.onCompleted: sync()

        Connections {
            target: typeof router === "undefined" ? null : router
            function onPagesChanged() { pageStack.sync() }
        }
    }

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
