import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Morvaleq.Look
import Morvaleq.Ui

// The registration and password form; `screenState` is its RegisterScreen.
PageFrame {
    id: page
    objectName: "registerScreen"
    property QtObject screenState

    readonly property bool hasLocalizer: typeof localizer !== "undefined" && !!localizer
    readonly property int revision: hasLocalizer ? localizer.revision : 0
    function tr(key, args) {
        revision
        return hasLocalizer ? localizer.text(key, args || {}, key) : key
    }
    function trOr(key, fallback) {
        revision
        return hasLocalizer ? localizer.text(key, {}, fallback) : fallback
    }
    readonly property bool phoneMode: !!screenState && screenState.phone.phoneMode
    readonly property bool registering: !!screenState && screenState.registering

    component FieldLabel: Text {
        Layout.fillWidth: true
        Layout.topMargin: 8
        font.family: Theme.fontFamily
        font.bold: true
        font.pixelSize: 18
        color: Theme.text
    }

    Flickable {
        id: scroller
        objectName: "registerScroll"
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
            spacing: 10

            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: 100
                Image {
                    objectName: "registerLogo"
                    anchors.fill: parent
                    visible: !!page.screenState && page.screenState.logoSource !== ""
                    source: visible ? page.screenState.logoSource : ""
                    fillMode: Image.PreserveAspectFit
                    smooth: true
                    mipmap: true
                }
            }

            Text {
                objectName: "registerTitle"
                Layout.fillWidth: true
                text: !!page.screenState ? page.screenState.title : ""
                font.family: Theme.fontFamily
                font.bold: true
                font.pixelSize: 26
                color: Theme.text
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }

            FieldLabel {
                objectName: "registerAccountLabel"
                text: !!page.screenState ? page.screenState.accountLabel : ""
            }
            PhoneInput {
                id: phoneInput
                objectName: "registerPhoneInput"
                visible: page.phoneMode
                Layout.fillWidth: true
                entry: !!page.screenState ? page.screenState.phone : null
                placeholder: !!page.screenState ? page.screenState.phonePlaceholder : ""
                searchHint: page.tr("country_dial_code_search")
                onSubmitted: passwordField.forceActiveFocus()
            }
            TextField {
                id: accountField
                objectName: "registerAccountField"
                visible: !page.phoneMode
                Layout.fillWidth: true
                font.family: Theme.fontFamily
                font.pixelSize: 16
                color: Theme.text
                placeholderText: !!page.screenState ? page.screenState.emailPlaceholder : ""
                inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                text: !!page.screenState ? page.screenState.accountText : ""
                onTextEdited: page.screenState.accountText = text
                onAccepted: passwordField.forceActiveFocus()
            }

            FieldLabel { text: page.tr("password") }
            RowLayout {
                Layout.fillWidth: true
                spacing: 4
                TextField {
                    id: passwordField
                    objectName: "registerPasswordField"
                    Layout.fillWidth: true
                    font.family: Theme.fontFamily
                    font.pixelSize: 16
                    color: Theme.text
                    placeholderText: !!page.screenState ? page.screenState.passwordPlaceholder : ""
                    echoMode: !!page.screenState && page.screenState.passwordVisible ? TextInput.Normal
                                                                                      : TextInput.Password
                    passwordCharacter: "\u2022"
                    inputMethodHints: Qt.ImhHiddenText | Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                    text: !!page.screenState ? page.screenState.passwordText : ""
                    onTextEdited: page.screenState.passwordText = text
                    onAccepted: codeField.forceActiveFocus()
                }
                ToolButton {
                    objectName: "registerPasswordVisibility"
                    focusPolicy: Qt.NoFocus
                    ToolTip.visible: hovered && !page.underDialog
                    ToolTip.text: page.tr("password_visiblility_toggle")
                    contentItem: Icon {
                        codePoint: !!page.screenState && page.screenState.passwordVisible ? 0xE6BD : 0xE6BE
                        size: 24
                        color: Theme.text
                    }
                    onClicked: page.screenState.togglePasswordVisible()
                }
            }

            FieldLabel { text: page.tr("verification_code") }
            TextField {
                id: codeField
                objectName: "registerCodeField"
                Layout.fillWidth: true
                font.family: Theme.fontFamily
                font.pixelSize: 16
                color: Theme.text
                placeholderText: page.trOr("placeholder_verification_code", "")
                inputMethodHints: Qt.ImhDigitsOnly
                validator: RegularExpressionValidator { regularExpression: /[0-9]*/ }
                text: !!page.screenState ? page.screenState.codeText : ""
                onTextEdited: page.screenState.codeText = text
                onAccepted: {
                    if (page.registering) {
                        referralField.forceActiveFocus()
                    } else {
                        codeField.focus = false
                        page.screenState.submit()
                    }
                }
            }

            Text {
                Layout.fillWidth: true
                text: page.tr("code_not_receive")
                font.family: Theme.fontFamily
                font.pixelSize: 16
                color: Theme.text
            }
            Text {
                objectName: "registerResendLink"
                readonly property bool available: !!page.screenState && page.screenState.resendCountdown < 1
                text: available ? page.tr("code_resend")
                                : page.screenState.resendCountdown + page.tr("second_unit")
                font.family: Theme.fontFamily
                font.pixelSize: 20
                font.bold: true
                color: available ? Theme.primary : "#9E9E9E"
                MouseArea {
                    anchors.fill: parent
                    enabled: parent.available
                    cursorShape: Qt.PointingHandCursor
                    onClicked: page.screenState.resend()
                }
            }

            FieldLabel {
                visible: page.registering
                text: page.tr("referral_code_field", { optional: page.tr("optional") })
            }
            TextField {
                id: referralField
                objectName: "registerReferralField"
                visible: page.registering
                Layout.fillWidth: true
                font.family: Theme.fontFamily
                font.pixelSize: 16
                color: Theme.text
                placeholderText: page.trOr("placeholder_referral_code", "")
                text: !!page.screenState ? page.screenState.referralText : ""
                onTextEdited: page.screenState.referralText = text
                onAccepted: newsletterBox.forceActiveFocus()
            }
            RowLayout {
                visible: page.registering
                Layout.fillWidth: true
                CheckBox {
                    id: newsletterBox
                    objectName: "registerNewsletter"
                    checked: !!page.screenState && page.screenState.newsletter
                    onToggled: page.screenState.newsletter = checked
                }
                Text {
                    Layout.fillWidth: true
                    text: page.tr("signup_agreement_checkbox")
                    font.family: Theme.fontFamily
                    font.pixelSize: 16
                    color: Theme.text
                    wrapMode: Text.Wrap
                    MouseArea {
                        anchors.fill: parent
                        onClicked: page.screenState.newsletter = !page.screenState.newsletter
                    }
                }
            }

            FocusScope {
                id: submitHolder
                objectName: "registerSubmitHolder"
                Layout.fillWidth: true
                Layout.topMargin: 20
                Layout.preferredHeight: 50
                activeFocusOnTab: true
                Keys.onPressed: (event) => {
                    page.screenState.submitButtonKey(event.key, event.text)
                    event.accepted = false
                }
                ShrinkingHeader {
                    objectName: "registerSubmitButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    controller: !!page.screenState ? page.screenState.animation : null
                    title: !!page.screenState ? page.screenState.submitLabel : ""
                    border.width: submitHolder.activeFocus ? 2 : 0
                    border.color: Theme.primaryLight
                    onTap: page.screenState.submit()
                }
            }

            Button {
                objectName: "registerModeSwitch"
                visible: !!page.screenState && page.screenState.phone.allowed
                Layout.fillWidth: true
                Layout.preferredHeight: 50
                flat: true
                text: !!page.screenState ? page.screenState.switchLabel : ""
                onClicked: page.screenState.togglePhoneMode()
            }
        }
    }
}
