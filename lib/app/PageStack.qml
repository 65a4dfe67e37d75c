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
            id: animation
            property var done
            property: "x"
            duration: stack.duration
            easing.type: Easing.OutCubic
            onFinished: stack.endSlide(animation)
        }
    }
    // The slides under way; a change of pages ends them first, so that none
    // ends later on hosts that the change has dropped or hidden.
    property var sliding: []

    function endSlide(animation) {
        const index = sliding.indexOf(animation)
        if (index < 0)
            return
        sliding.splice(index, 1)
        animation.stop()
        if (animation.target)
            animation.target.x = animation.to
        if (animation.done)
            animation.done()
        animation.destroy()
    }

    function move(item, from, to, done) {
        if (!stack.transitions || !item) {
            item.x = to
            if (done) done()
            return
        }
        item.x = from
        const animation = slide.createObject(stack, { target: item, from: from, to: to, done: done })
        sliding.push(animation)
        animation.start()
    }

    function showOnly(top) {
        for (let i = 0; i < shown.length; ++i)
            shown[i].visible = shown[i] === top
    }

    function sync() {
        if (!pages)
            return
        while (sliding.length > 0)
            endSlide(sliding[0])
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
