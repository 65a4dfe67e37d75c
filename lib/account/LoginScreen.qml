import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Morvaleq.Look
import Morvaleq.Ui

// The sign-in page; `screenState` is its LoginScreen.
PageFrame {
    id: page
    objectName: "loginScreen"
    property QtObject screenState

    readonly property bool hasLocalizer: typeof localizer !== "undefined" && !!localizer
    readonly property int revision: hasLocalizer ? localizer.revision : 0
    // The text of the first key that has one; the last key (or `none`) without.
    function tr(keys, none) {
        revision
        let text = none !== undefined ? none : keys[keys.length - 1]
        if (!hasLocalizer)
            return text
        for (let i = keys.length - 1; i >= 0; --i)
            text = localizer.text(keys[i], {}, text)
        return text
    }

    function focusField(target) {
        if (target === "account") {
            accountField.forceActiveFocus()
            accountField.cursorPosition = accountField.length
        } else if (target === "password") {
            passwordField.forceActiveFocus()
        } else if (target === "loginButton") {
            loginButtonHolder.forceActiveFocus()
        }
    }

    Connections {
        target: page.screenState
        function onFocusRequested(target) { page.focusField(target) }
    }
    // A focus asked for before the page was placed in the window.
    Component.onCompleted: Qt.callLater(() => {
        if (screenState && screenState.focusTarget !== "")
            focusField(screenState.focusTarget)
    })

    component LinkText: Text {
        signal activated()
        font.family: Theme.fontFamily
        font.bold: true
        font.pixelSize: 14
        color: Theme.primary
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: parent.activated()
        }
    }

    component FieldLabel: Text {
        font.family: Theme.fontFamily
        font.bold: true
        font.pixelSize: 18
        color: Theme.text
        elide: Text.ElideRight
    }

    Flickable {
        id: scroller
        objectName: "loginScroll"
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
                Layout.preferredHeight: 145
                Image {
                    objectName: "loginLogo"
                    anchors.fill: parent
                    visible: !!page.screenState && page.screenState.logoSource !== ""
                    source: visible ? page.screenState.logoSource : ""
                    fillMode: Image.PreserveAspectFit
                    smooth: true
                    mipmap: true
                }
            }

            Text {
                objectName: "loginTitle"
                Layout.fillWidth: true
                text: page.tr(["login_title"])
                font.family: Theme.fontFamily
                font.bold: true
                font.pixelSize: 26
                color: Theme.text
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 8
                FieldLabel {
                    Layout.fillWidth: true
                    text: page.tr(["email_or_phone", "email"])
                }
                LinkText {
                    objectName: "usernameRecoveryLink"
                    text: page.tr(["username_recovery", "user_recovery"])
                    onActivated: page.screenState.showUsernameRecovery()
                }
            }

            TextField {
                id: accountField
                objectName: "accountField"
                Layout.fillWidth: true
                // Over the rows below, so that the completion box covers them.
                z: 1
                font.family: Theme.fontFamily
                font.pixelSize: 16
                color: Theme.text
                placeholderText: page.tr(["placeholder_email_or_phone", "placeholder_email"], "")
                inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                text: !!page.screenState ? page.screenState.accountText : ""
                onTextEdited: page.screenState.accountText = text
                onActiveFocusChanged: if (page.screenState) page.screenState.accountFocused = activeFocus
                Keys.onUpPressed: page.screenState.moveHighlight(-1)
                Keys.onDownPressed: page.screenState.moveHighlight(1)
                Keys.onReturnPressed: page.screenState.submitAccount()
                Keys.onEnterPressed: page.screenState.submitAccount()

                // The e-mail domains offered below the account field.
                Rectangle {
                    id: completion
                    objectName: "emailCompletion"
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
                        objectName: "emailCompletionList"
                        anchors.fill: parent
                        clip: true
                        model: !!page.screenState ? page.screenState.completionOptions : []
                        currentIndex: !!page.screenState ? page.screenState.highlightedOption : -1
                        highlightFollowsCurrentItem: false
                        onCurrentIndexChanged: if (currentIndex >= 0) positionViewAtIndex(currentIndex, ListView.Center)
                        delegate: Rectangle {
                            objectName: "emailCompletionOption"
                            required property int index
                            required property string modelData
                            width: optionList.width
                            height: 32
                            color: index === optionList.currentIndex ? Qt.rgba(1, 1, 1, 0.12) : "transparent"
                            Text {
                                anchors.fill: parent
                                anchors.leftMargin: 10
                                anchors.rightMargin: 6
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

            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 8
                FieldLabel {
                    Layout.fillWidth: true
                    text: page.tr(["password"])
                }
                LinkText {
                    objectName: "passwordRecoveryLink"
                    text: page.tr(["pass_recovery"])
                    onActivated: page.screenState.openPasswordRecovery()
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 4
                TextField {
                    id: passwordField
                    objectName: "passwordField"
                    Layout.fillWidth: true
                    font.family: Theme.fontFamily
                    font.pixelSize: 16
                    color: Theme.text
                    placeholderText: page.tr(["placeholder_pass"], "")
                    echoMode: !!page.screenState && page.screenState.passwordVisible ? TextInput.Normal
                                                                                      : TextInput.Password
                    passwordCharacter: "\u2022"
                    inputMethodHints: Qt.ImhHiddenText | Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                    text: !!page.screenState ? page.screenState.passwordText : ""
                    onTextEdited: page.screenState.passwordText = text
                    // A restored password is taken or replaced whole, never edited in part.
                    // After the click that gave the focus has placed the caret.
                    onActiveFocusChanged: if (activeFocus && page.screenState.restoredMode) Qt.callLater(selectAll)
                    Keys.onPressed: (event) => {
                        page.screenState.passwordKeyPressed(event.key, event.text)
                        event.accepted = false
                    }
                    onAccepted: page.screenState.submit()
                }
                ToolButton {
                    objectName: "passwordVisibilityButton"
                    enabled: !!page.screenState && !page.screenState.restoredMode
                    focusPolicy: Qt.NoFocus
                    ToolTip.visible: hovered && !page.underDialog
                    ToolTip.text: page.tr(["password_visiblility_toggle"])
                    contentItem: Icon {
                        codePoint: !!page.screenState && page.screenState.passwordVisible ? 0xE6BD : 0xE6BE
                        size: 24
                        color: parent.enabled ? Theme.text : Qt.rgba(1, 1, 1, 0.38)
                    }
                    onClicked: page.screenState.togglePasswordVisible()
                }
            }

            FocusScope {
                id: loginButtonHolder
                objectName: "loginButtonHolder"
                Layout.fillWidth: true
                Layout.topMargin: 20
                Layout.preferredHeight: 50
                activeFocusOnTab: true
                Keys.onPressed: (event) => {
                    page.screenState.loginButtonKey(event.key, event.text)
                    event.accepted = false
                }

                ShrinkingHeader {
                    objectName: "loginButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    controller: !!page.screenState ? page.screenState.animation : null
                    title: page.tr(["login_button"])
                    border.width: loginButtonHolder.activeFocus ? 2 : 0
                    border.color: Theme.primaryLight
                    onTap: page.screenState.submit()
                }
            }

            Row {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 8
                spacing: 6
                Text {
                    objectName: "noAccountText"
                    text: page.tr(["have_no_account"])
                    font.family: Theme.fontFamily
                    font.bold: true
                    font.pixelSize: 14
                    color: "#FFFFFF"
                }
                LinkText {
                    objectName: "registerLink"
                    text: page.tr(["login_register"])
                    font.underline: true
                    onActivated: page.screenState.openRegistration()
                }
            }
        }
    }

}
