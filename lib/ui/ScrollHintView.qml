import QtQuick
import Morvaleq.Look

// A vertical scroll view with a hint at the edge past which more content lies.
// While the content does not fit, the hints stand in bands of their own above
// and below the scrolled area, so that no line passes under one.
Item {
    id: view
    default property alias content: holder.data
    property real padding: 0
    property real topPadding: padding
    property real bottomPadding: padding
    property real leftPadding: padding
    property real rightPadding: padding
    readonly property real availableWidth: width - leftPadding - rightPadding
    readonly property real contentHeight: holder.height + topPadding + bottomPadding
    readonly property bool atStart: flick.atYBeginning
    readonly property bool atEnd: flick.atYEnd
    property alias contentY: flick.contentY
    readonly property real hintBand: contentHeight > height ? upHint.size : 0
    implicitHeight: contentHeight

    Flickable {
        id: flick
        objectName: "scrollHintArea"
        y: view.hintBand
        width: parent.width
        height: parent.height - 2 * view.hintBand
        contentWidth: width
        contentHeight: view.contentHeight
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Item {
            id: holder
            x: view.leftPadding
            y: view.topPadding
            width: view.availableWidth
            height: childrenRect.height
        }
    }

    Icon {
        id: upHint
        objectName: "scrollHintUp"
        visible: !view.atStart
        anchors.top: parent.top
        anchors.horizontalCenter: parent.horizontalCenter
        codePoint: 0xF0532
        color: Theme.primary
    }
    Icon {
        objectName: "scrollHintDown"
        visible: !view.atEnd
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        codePoint: 0xF052F
        color: Theme.primary
    }
}
