import QtQuick
import Morvaleq.Look
import Morvaleq.Ui

// The page's notice bar at the foot of the window (page_notice.h). Its text
// is made only while there is a notice, so that a start shows no font for it.
Rectangle {
    id: bar
    objectName: "pageNoticeBar"
    visible: PageNotice.text !== ""
    anchors.left: parent.left
    anchors.right: parent.right
    anchors.bottom: parent.bottom
    height: (noticeText.item ? noticeText.item.implicitHeight : 0) + 28
    color: "#323232"

    Loader {
        id: noticeText
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        active: bar.visible
        sourceComponent: Text {
            objectName: "pageNoticeText"
            text: PageNotice.text
            color: "white"
            font.family: Theme.fontFamily
            font.pixelSize: 14
            wrapMode: Text.Wrap
            maximumLineCount: 4
            elide: Text.ElideRight
        }
    }
}
