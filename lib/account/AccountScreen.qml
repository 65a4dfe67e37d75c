import QtQuick
import QtQuick.Layouts
import Morvaleq.Look
import Morvaleq.Ui

// The account page; `screenState` is its AccountScreen.
PageFrame {
    id: page
    objectName: "accountScreen"
    property QtObject screenState

    readonly property bool hasLocalizer: typeof localizer !== "undefined" && !!localizer
    readonly property int revision: hasLocalizer ? localizer.revision : 0
    function tr(key, args) {
        revision
        return hasLocalizer ? localizer.text(key, args || {}, key) : key
    }

    title: tr("my_account_title")

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 40
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ColumnLayout {
            id: column
            x: Math.max(10, (scroller.width - width) / 2)
            y: 20
            width: Math.min(500, scroller.width - 20)
            spacing: 0

            Text {
                objectName: "accountGreeting"
                Layout.fillWidth: true
                text: page.tr("user_greeting", { username: !!page.screenState ? page.screenState.displayName : "" })
                font.family: Theme.fontFamily
                font.bold: true
                font.pixelSize: 20
                color: Theme.text
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }

            Row {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 15
                spacing: 8
                Image {
                    objectName: "accountBadge"
                    anchors.verticalCenter: parent.verticalCenter
                    height: 28
                    fillMode: Image.PreserveAspectFit
                    source: !!page.screenState ? page.screenState.badgeSource : ""
                }
                Text {
                    objectName: "accountUserType"
                    anchors.verticalCenter: parent.verticalCenter
                    text: !!page.screenState ? page.tr(page.screenState.userType + "_user") : ""
                    font.family: Theme.fontFamily
                    font.pixelSize: 16
                    color: Theme.text
                }
            }

            UserStatusPanel {
                objectName: "userStatusPanel"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 30
                panel: !!page.screenState ? page.screenState.statusPanel : null
                maximumWidth: column.width
            }

            // The user's plans: the section that the store installed, nothing without one.
            Loader {
                id: myPlans
                objectName: "myPlansSection"
                Layout.fillWidth: true
                Layout.topMargin: 40
                active: !!page.screenState && page.screenState.myPlansSource.toString() !== ""
                source: active ? page.screenState.myPlansSource : ""
                Binding {
                    target: myPlans.item
                    when: !!myPlans.item
                    property: "sectionState"
                    value: page.screenState ? page.screenState.myPlansState : null
                }
            }

            FilledButton {
                objectName: "deleteAccountButton"
                visible: !!page.screenState && page.screenState.deletionEnabled
                Layout.fillWidth: true
                Layout.topMargin: 20
                fill: "#F44336"
                labelSize: 20
                text: page.tr("delete_account")
                enabled: !!page.screenState && !page.screenState.busy
                onClicked: page.screenState.confirmDeletion()
            }
        }
    }
}
