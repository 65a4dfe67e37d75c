import QtQuick
import QtQuick.Controls
import Morvaleq.Look
import Morvaleq.Ui

// The page for a location that no route matches.
PageFrame {
    id: page
    objectName: "notFoundPage"
    title: localizer.revision, localizer.text("error_404")

    ScrollHintView {
        anchors.fill: parent
        padding: 20

        Column {
            width: parent.width

            Text {
                objectName: "notFoundBody"
                width: parent.width
                text: localizer.revision, localizer.text("error_404_body")
                color: Theme.text
                font.pixelSize: 16
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            Item {
                width: 1
                height: 50
            }
            FilledButton {
                objectName: "returnHomeButton"
                anchors.horizontalCenter: parent.horizontalCenter
                labelSize: 16
                text: localizer.revision, localizer.text("return_home")
                onClicked: router.returnHome()
            }
        }
    }
}
