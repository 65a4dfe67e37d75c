import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Morvaleq.Look
import Morvaleq.Ui

// The verification-code page; `screenState` is its CodeRequestScreen.
PageFrame {
    id: page
    objectName: "codeRequestScreen"
    property QtObject screenState

    readonly property bool hasLocalizer: typeof localizer !== "undefined" && !!localizer
    readonly property int revision: hasLocalizer ? localizer.revision : 0
    function tr(key) {
        revision
        return hasLocalizer ? localizer.text(key, {}, key) : key
    }
    readonly property bool phoneMode: !!screenState && screenState.phone.phoneMode

    function focusAccount() {
        if (phoneMode) {
            phoneInput.field.forceActiveFocus()
        } else {
            accountField.forceActiveFocus()
            accountField.cursorPosition = accountField.length
        }
    }
    onPhoneModeChanged: Qt.callLater(focusAccount)
    Component.onCompleted: Qt.callLater(focusAccount)
    Connections {
        target: page.screenState
        function onFocusAccountRequested() { page.focusAccount() }
    }

    Flickable {
        id: scroller
        objectName: "codeScroll"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 40
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ColumnLayout {
            id: column
            x: Math.max(10, (scroller.width - width) / 2)
            y: 8
            width: Math.min(400, scroller.width - 20)
            spacing: 12

            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: 153
                Image {
                    objectName: "codeLogo"
                    anchors.fill: parent
                    visible: !!page.screenState && page.screenState.logoSource !== ""
                    source: visible ? page.screenState.logoSource : ""
                    fillMode: Image.PreserveAspectFit
                    smooth: true
                    mipmap: true
                }
            }

            Text {
                objectName: "codeTitle"
                Layout.fillWidth: true
                text: !!page.screenState ? page.screenState.title : ""
                font.family: Theme.fontFamily
                font.bold: true
                font.pixelSize: 26
                color: Theme.text
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }

            Text {
                objectName: "codeAccountLabel"
                Layout.fillWidth: true
                Layout.topMargin: 8
                text: !!page.screenState ? page.screenState.accountLabel : ""
                font.family: Theme.fontFamily
                font.bold: true
                font.pixelSize: 18
                color: Theme.text
            }

            PhoneInput {
                id: phoneInput
                objectName: "codePhoneInput"
                visible: page.phoneMode
                Layout.fillWidth: true
                entry: !!page.screenState ? page.screenState.phone : null
                placeholder: !!page.screenState ? page.screenState.phonePlaceholder : ""
                searchHint: page.tr("country_dial_code_search")
                onSubmitted: page.screenState.submit()
            }

            TextField {
                id: accountField
                objectName: "codeAccountField"
                visible: !page.phoneMode
                Layout.fillWidth: true
                z: 1
                font.family: Theme.fontFamily
                font.pixelSize: 16
                color: Theme.text
                placeholderText: !!page.screenState ? page.screenState.emailPlaceholder : ""
                inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                text: !!page.screenState ? page.screenState.accountText : ""
                onTextEdited: page.screenState.accountText = text
                onActiveFocusChanged: if (page.screenState) page.screenState.accountFocused = activeFocus
                Keys.onUpPressed: page.screenState.moveHighlight(-1)
                Keys.onDownPressed: page.screenState.moveHighlight(1)
                Keys.onReturnPressed: page.screenState.submitAccount()
                Keys.onEnterPressed: page.screenState.submitAccount()

                Rectangle {
                    objectName: "codeEmailCompletion"
                    visible: !!page.screenState && page.screenState.accountFocused
                             && page.screenState.completionOptions.length > 0
                    y: accountField.height
                    width: Math.min(150, accountField.width)
                    height: Math.min(112, optionList.contentHeight)
                    color: "#303030"
                    radius: 4
                    border.color: Qt.rgba(1, 1, 1, 0.12)
                    ListView {
                        id: optionList
                        anchors.fill: parent
                        clip: true
                        model: !!page.screenState ? page.screenState.completionOptions : []
                        currentIndex: !!page.screenState ? page.screenState.highlightedOption : -1
                        highlightFollowsCurrentItem: false
                        onCurrentIndexChanged: if (currentIndex >= 0) positionViewAtIndex(currentIndex, ListView.Center)
                        delegate: Rectangle {
                            objectName: "codeEmailCompletionOption"
                            required property int index
                            required property string modelData
                            width: optionList.width
                            height: 32
                            color: index === optionList.currentIndex ? Qt.rgba(1, 1, 1, 0.12) : "transparent"
                            Text {
                                anchors.fill: parent
                                anchors.leftMargin: 10
                                verticalAlignment: Text.AlignVCenter
                                text: modelData
                                elide: Text.ElideRight
                                font.family: Theme.fontFamily
                                font.pixelSize: 14
                                color: Theme.text
                            }
                            MouseArea {
                                anchors.fill: parent
                                onClicked: page.screenState.chooseOption(index)
                            }
                        }
                    }
                }
            }

            FocusScope {
                id: submitHolder
                objectName: "codeSubmitHolder"
                Layout.fillWidth: true
                Layout.topMargin: 20
                Layout.preferredHeight: 50
                activeFocusOnTab: true
                Keys.onPressed: (event) => {
                    page.screenState.submitButtonKey(event.key, event.text)
                    event.accepted = false
                }
                ShrinkingHeader {
                    objectName: "codeSubmitButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    controller: !!page.screenState ? page.screenState.animation : null
                    title: !!page.screenState ? page.screenState.submitLabel : ""
                    border.width: submitHolder.activeFocus ? 2 : 0
                    border.color: Theme.primaryLight
                    onTap: page.screenState.submit()
                }
            }

            Button {
                objectName: "codeModeSwitch"
                visible: !!page.screenState && page.screenState.phone.allowed
                Layout.fillWidth: true
                Layout.preferredHeight: 50
                flat: true
                text: !!page.screenState ? page.screenState.switchLabel : ""
                onClicked: page.screenState.togglePhoneMode()
            }

            Row {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 8
                spacing: 6
                Text {
                    text: page.tr("has_account")
                    font.family: Theme.fontFamily
                    font.bold: true
                    font.pixelSize: 14
                    color: "#FFFFFF"
                }
                Text {
                    objectName: "codeLoginLink"
                    text: page.tr("login")
                    font.family: Theme.fontFamily
                    font.bold: true
                    font.pixelSize: 14
                    font.underline: true
                    color: Theme.primary
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: page.screenState.openLogin()
                    }
                }
            }
        }
    }
}
