import QtQuick
import Morvaleq.Look
import Morvaleq.Ui

// The side menu: the registry's entries group by group, a white divider and
// the sign-in or sign-out entry (menu_screen.h).
PageFrame {
    id: page
    objectName: "menuScreen"
    property QtObject screenState
    background: ({ image: "qrc:/assets/images/background_plain.jpg" })

    titleView: Item {
        objectName: "menuBrandBox"
        width: 200
        height: 40
        Image {
            objectName: "menuBrandImage"
            anchors.fill: parent
            visible: source != ""
            source: page.screenState && page.screenState.brandImage !== "" ? "qrc:/" + page.screenState.brandImage : ""
            sourceSize.height: 40
            fillMode: Image.PreserveAspectFit
            asynchronous: true
        }
    }

    component MenuEntry: Item {
        id: entry
        property int codePoint: 0
        property real iconSize: 24
        property color tint: Theme.primary
        property string label: ""
        property real fontSize: 20
        property bool enabledEntry: true
        signal tapped()
        width: parent ? parent.width : 0
        // A dense entry four steps tighter than usual: at least 32 high, with
        // the minimum vertical padding around its text.
        height: Math.max(32, Math.max(labelText.implicitHeight, iconSize)
                             + 2 * (page.screenState ? page.screenState.verticalPadding : 6))

        Icon {
            id: glyph
            anchors.left: parent.left
            anchors.leftMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            visible: entry.codePoint !== 0
            codePoint: entry.codePoint
            size: entry.iconSize
            color: entry.tint
        }
        Text {
            id: labelText
            objectName: "menuEntryText"
            anchors.left: parent.left
            anchors.leftMargin: 16 + entry.iconSize + 16
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            text: entry.label
            color: entry.tint
            font.family: Theme.fontFamily
            font.bold: true
            font.pixelSize: entry.fontSize
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        MouseArea {
            anchors.fill: parent
            onClicked: entry.tapped()
        }
    }

    ScrollHintView {
        id: scroller
        objectName: "menuEntries"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: divider.top

        Column {
            width: scroller.availableWidth
            Repeater {
                model: page.screenState ? page.screenState.entries : []
                delegate: Loader {
                    required property var modelData
                    required property int index
                    width: parent.width
                    sourceComponent: modelData.divider ? dividerEntry : itemEntry
                    Component {
                        id: dividerEntry
                        Item {
                            objectName: "menuRegionDivider"
                            height: modelData.height
                        }
                    }
                    Component {
                        id: itemEntry
                        MenuEntry {
                            objectName: "menuEntry_" + modelData.route
                            codePoint: modelData.icon
                            iconSize: modelData.iconSize
                            tint: modelData.color !== undefined ? modelData.color : Theme.primary
                            label: modelData.text
                            fontSize: modelData.fontSize
                            enabledEntry: modelData.enabled
                            onTapped: page.screenState.onEntryTap(modelData.route, modelData.enabled)
                        }
                    }
                }
            }
        }
    }

    Rectangle {
        id: divider
        objectName: "menuAccountDivider"
        anchors.bottom: account.top
        width: parent.width
        height: 1
        color: "white"
    }

    MenuEntry {
        id: account
        objectName: "menuAccountEntry"
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 8
        codePoint: page.screenState ? page.screenState.accountIcon : 0
        iconSize: 24 * (page.screenState ? page.screenState.fontScale : 1)
        label: page.screenState ? page.screenState.accountText : ""
        fontSize: 20 * (page.screenState ? page.screenState.fontScale : 1)
        onTapped: page.screenState.onAccountTap()
    }
}
