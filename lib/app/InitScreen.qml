import QtQuick
import Morvaleq.Look
import Morvaleq.Ui

// The init screen: the logo, the error that stopped the stages, the progress
// bar with its percentage and the loading picture, spread evenly over the page.
PageFrame {
    id: page
    objectName: "initScreen"
    // The InitScreen state; null on the placeholder page of tests.
    property QtObject screenState: null
    // Decoded ahead while the services start (initScreenBackground()). The
    // screen is shown once a run: its pictures go with it, not into the cache.
    background: ({ image: "image://firstframe/assets/images/background_plain.jpg", fillMode: Image.PreserveAspectCrop,
                   cache: false })

    // A plain column with spacers of equal height: the first frame needs no
    // layouts module.
    Column {
        id: column
        anchors.fill: parent
        anchors.leftMargin: 50
        anchors.rightMargin: 50
        anchors.bottomMargin: 50
        readonly property real gap: Math.max(0, (height - logoBox.height - (errorText.active ? errorText.height : 0)
                                                 - progressBar.height - loadingImage.height)
                                                / (errorText.active ? 5 : 4))

        Item { width: 1; height: column.gap }

        Item {
            id: logoBox
            width: column.width
            height: 153
            Image {
                objectName: "initLogo"
                anchors.fill: parent
                visible: source != ""
                // Asked for once laid out, so that it is decoded once, at the size it is drawn,
                // and once the first frame is drawn, which does not wait for it.
                source: FirstFrame.drawn && page.screenState && height > 0 ? page.screenState.logoSource : ""
                sourceSize.height: height
                fillMode: Image.PreserveAspectFit
                cache: false
                asynchronous: true
            }
        }

        Item {
            width: 1
            height: column.gap
            visible: errorText.active
        }
        // Made only once there is an error, so that the first frame loads no font for it.
        Loader {
            id: errorText
            width: column.width
            active: page.screenState ? page.screenState.errorText !== "" : false
            visible: active
            sourceComponent: Text {
                objectName: "initErrorText"
                text: page.screenState.errorText
                color: Theme.red
                font.pixelSize: 14
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
        }

        Item { width: 1; height: column.gap }

        Rectangle {
            id: progressBar
            objectName: "initProgressBar"
            width: column.width
            height: 18
            radius: height / 2
            color: Qt.rgba(1, 1, 1, 0.25)
            clip: true

            Rectangle {
                objectName: "initProgressFill"
                width: parent.width * (page.screenState ? page.screenState.progress : 0)
                height: parent.height
                radius: height / 2
                color: Theme.primary
                Behavior on width {
                    NumberAnimation { duration: 200 }
                }
            }
            Text {
                objectName: "initProgressText"
                anchors.centerIn: parent
                text: page.screenState ? page.screenState.progressText : "0%"
                color: Theme.text
                font.pixelSize: 12
                font.bold: true
            }
        }

        Item { width: 1; height: column.gap }

        Image {
            id: loadingImage
            objectName: "initLoadingImage"
            width: column.width
            // The picture's proportions (720 by 400), known before it is decoded.
            height: width * 400 / 720
            // Asked for once the first frame is drawn, which does not wait for it.
            source: FirstFrame.drawn && width > 0 ? "qrc:/assets/images/loading.png" : ""
            sourceSize.width: width
            fillMode: Image.PreserveAspectFit
            cache: false
            asynchronous: true
        }
    }

    Component.onCompleted: if (screenState) screenState.startInitFlow()
}
