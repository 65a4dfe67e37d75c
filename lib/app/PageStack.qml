import QtQuick

// The router's pages, bottom first, each in a PageHost; only the top one
// shows. A single push, pop or replace slides; anything larger jumps.
Item {
    id: stack
    objectName: "pageStack"
    // The router (null before the root view provides one).
    property QtObject pages: null
    property bool transitions: true
    property int duration: 250
    // The hosts that the stack shows, parallel to the router's pages.
    property var shown: []
    readonly property Item currentItem: shown.length > 0 ? shown[shown.length - 1] : null

    Component {
        id: pageHost
        PageHost {
            width: stack.width
            height: stack.height
        }
    }

    // Moves `item` along x from `from` to `to`; `done` runs at the end.
    Component {
        id: slide
        NumberAnimation {
            property var done
            property: "x"
            duration: stack.duration
            easing.type: Easing.OutCubic
            onFinished: { if (done) done(); destroy() }
        }
    }

    function move(item, from, to, done) {
        if (!stack.transitions || !item) {
            item.x = to
            if (done) done()
            return
        }
        item.x = from
        slide.createObject(stack, { target: item, from: from, to: to, done: done }).start()
    }

    function showOnly(top) {
        for (let i = 0; i < shown.length; ++i)
            shown[i].visible = shown[i] === top
    }

    function sync() {
        if (!pages)
            return
        const next = []
        for (let i = 0; i < pages.pages.length; ++i)
            next.push(pages.pages[i])
        let keep = 0
        while (keep < shown.length && keep < next.length && shown[keep].routePage === next[keep])
            ++keep
        if (keep === shown.length && keep === next.length)
            return
        const single = (next.length - keep) + (shown.length - keep) === 1
        const replacing = keep > 0 && keep === shown.length - 1 && keep === next.length - 1
        const leaving = shown.slice(keep)
        const hosts = shown.slice(0, keep)
        for (let j = keep; j < next.length; ++j)
            hosts.push(pageHost.createObject(stack, { routePage: next[j], visible: false }))
        const top = hosts.length > 0 ? hosts[hosts.length - 1] : null
        shown = hosts
        if (top)
            top.visible = true

        const dropLeaving = function() {
            for (const item of leaving) {
                item.visible = false
                item.destroy()
            }
        }
        if (replacing) {
            leaving[0].z = 0
            top.z = 1
            move(top, stack.width, 0, function() { dropLeaving(); showOnly(top) })
        } else if (single && leaving.length === 0 && keep > 0) {
            top.z = 1
            move(top, stack.width, 0, function() { showOnly(top) })
        } else if (single && leaving.length === 1 && top) {
            leaving[0].z = 1
            top.z = 0
            move(leaving[0], 0, stack.width, function() { dropLeaving(); showOnly(top) })
        } else {
            dropLeaving()
            showOnly(top)
        }
    }

    onPagesChanged: sync()
    Component.onCompleted: sync()

    Connections {
        target: stack.pages
        function onPagesChanged() { stack.sync() }
    }
}
