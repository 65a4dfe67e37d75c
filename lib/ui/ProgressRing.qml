import QtQuick
import Morvaleq.Look
import Morvaleq.Ui

// A circular progress indicator; with `determinate` it shows `value` of a full turn.
Item {
    id: ring
    property alias color: arc.color
    property alias strokeWidth: arc.strokeWidth
    property alias determinate: arc.determinate
    property alias value: arc.value
    implicitWidth: 36
    implicitHeight: 36

    ProgressArcItem {
        id: arc
        anchors.fill: parent
        color: Theme.primary

        RotationAnimator on rotation {
            running: !arc.determinate && ring.visible
            from: 0
            to: 360
            duration: 1400
            loops: Animation.Infinite
        }
    }
}
