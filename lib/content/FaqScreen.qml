import QtQuick
import QtQuick.Controls
import Morvaleq.Look
import Morvaleq.Ui

// The FAQ page: the "more" link, then each category with its expandable
// entries. Everything it shows and does is the state's (faq_screen.h).
PageFrame {
    id: page
    property QtObject screenState
    readonly property int texts: typeof localizer !== "undefined" && localizer ? localizer.revision : 0

    function text(key) {
        return page.texts, localizer.text(key)
    }

    title: text("faq_title")

    Flickable {
        id: scroller
        objectName: "faqBody"
        anchors.fill: parent
        contentWidth: width
        contentHeight: body.height + 20
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: body
            x: 16
            width: scroller.width - 32
            spacing: 0

            BusyIndicator {
                objectName: "faqLoading"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: !page.screenState.loaded
                running: visible
            }

            Item {
                width: parent.width
                visible: page.screenState.loaded && page.screenState.showMore
                height: visible ? more.height : 0
                Button {
                    id: more
                    objectName: "faqMore"
                    anchors.right: parent.right
                    flat: true
                    text: page.text("faq_more")
                    onClicked: page.screenState.openMore()
                }
            }

            Column {
                objectName: "faqEmpty"
                width: parent.width
                visible: page.screenState.loaded && page.screenState.empty
                spacing: 20
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: page.text("empty_content")
                    color: Theme.text
                    font.pixelSize: 15
                    wrapMode: Text.Wrap
                }
                FilledButton {
                    objectName: "faqRefresh"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: page.text("refresh")
                    labelSize: 16
                    onClicked: page.screenState.refresh()
                }
            }

            Repeater {
                model: page.screenState.loaded ? page.screenState.categories : []

                Column {
                    id: category
                    objectName: "faqCategory"
                    required property var modelData
                    required property int index
                    width: body.width

                    HtmlContentView {
                        width: parent.width
                        html: "<div style=\"text-align: center; font-size: 20px; color: #FFFFFF\">"
                              + category.modelData.name + "</div>"
                    }
                    Item { width: 1; height: 10 }

                    Repeater {
                        model: category.modelData.entries

                        Column {
                            id: entry
                            objectName: "faqEntry"
                            required property var modelData
                            required property int index
                            readonly property bool open: modelData.expanded
                            width: body.width

                            Rectangle { width: parent.width; height: 1; color: Qt.rgba(1, 1, 1, 0.2) }

                            Rectangle {
                                objectName: "faqEntryHeader"
                                width: parent.width
                                height: question.height + 20
                                color: entry.open ? "#E8F5E9" : "transparent"
                                HtmlContentView {
                                    id: question
                                    x: 10
                                    y: 10
                                    width: parent.width - 20
                                    html: "<div style=\"font-size: 16px; color: " + (entry.open ? "#2E7D32" : "#FFFFFF")
                                          + "\">" + entry.modelData.title + "</div>"
                                }
                                MouseArea {
                                    anchors.fill: parent
                                    cursorShape: Qt.PointingHandCursor
                                    onClicked: page.screenState.setExpanded(category.index, entry.index, !entry.open)
                                }
                            }

                            Rectangle {
                                objectName: "faqEntryBody"
                                visible: entry.open
                                width: parent.width
                                height: visible ? answer.height + 50 : 0
                                color: "#FFFFFF"
                                Column {
                                    id: answer
                                    x: 25
                                    y: 25
                                    width: parent.width - 50
                                    spacing: 8
                                    HtmlContentView {
                                        width: parent.width
                                        html: entry.modelData.body
                                        styles: ({ "body": "font-size: 16px; line-height: 1.38; margin: 0px; color: #000000" })
                                    }
                                    Repeater {
                                        model: entry.modelData.links
                                        FilledButton {
                                            objectName: "faqLinkButton"
                                            required property var modelData
                                            anchors.horizontalCenter: parent.horizontalCenter
                                            implicitWidth: Math.max(50, implicitContentWidth + leftPadding + rightPadding)
                                            text: modelData.title
                                            labelSize: 16
                                            onClicked: page.screenState.openEntryLink(modelData.uri)
                                        }
                                    }
                                }
                            }
                        }
                    }
                    Item { width: 1; height: 20 }
                }
            }
        }
    }
}
