// The check of drawn windows that the page gallery runs: each fault planted in
// a small scene is named with its item, and a scene drawn right gives none.
#include "tests/support/drawn_check.h"

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <memory>

#include "tests/support/quick_view.h"

using namespace morvaleq::testing;

namespace {

// Builds small QML scenes in a real window, lets them settle and render, then runs the
// drawn-window check on the result. Each table row becomes one parameterized test, which looks for
// the named item and problem among the reported faults, while the row without an item demands an
// empty report. A separate test checks the warning catcher that the fixture relies on for that
// clean row.
struct Planted {
  const char* name;
  const char* scene;  // the items of a 420 by 720 window with a dark background
  const char* item;   // what the fault names, empty for a scene without fault
  // Matched as a part of the reported text, so a row may leave out pixel counts that depend on
  // font metrics.
  const char* problem;
};

// The positions are chosen against the 420 by 720 window: the box spans 400 to 440 and so ends 20
// px too far right, and the text at 710 with a 20 px font cannot end by 720. Inside a Flickable
// the content size counts instead: y 900 can be scrolled to in a content of 2000, so only the
// width of 440 is wrong there, while y 1100 lies beyond a content of 1000.
const Planted kPlanted[] = {
    {"PastTheRightEdge", "Rectangle { objectName: 'box'; x: 400; width: 40; height: 10; color: 'red' }",
     "box", "drawn 20 px past the right edge of the window"},
    {"TextPastTheBottom",
     "Text { objectName: 'line'; y: 710; text: 'Cut'; font.pixelSize: 20; color: 'white' }", "line",
     "past the bottom edge of the window"},
    {"WiderThanAViewThatScrollsDown",
     "Flickable { objectName: 'list'; anchors.fill: parent; contentWidth: width; contentHeight: 2000; clip: "
     "true;"
     "  Rectangle { objectName: 'wide'; y: 900; width: 440; height: 10; color: 'red' } }",
     "wide", "drawn 20 px past the right edge of the scrolling view list"},
    {"OutOfReachOfItsScrolling",
     "Flickable { objectName: 'list'; anchors.fill: parent; contentWidth: width; contentHeight: 1000; clip: "
     "true;"
     "  Rectangle { objectName: 'below'; y: 1100; width: 40; height: 10; color: 'red' } }",
     "below", "past the bottom edge of the scrolling content of list"},
    {"WhiteOnWhite",
     "Rectangle { width: 200; height: 40; color: 'white';"
     "  Text { objectName: 'ghost'; text: 'Nothing to see'; color: 'white' } }",
     "ghost", "paints nothing: its colour #ffffffff on #ffffff"},
    {"HtmlViewLeftBlank",
     "Item { objectName: 'answer'; width: 200; height: 20; property string html: '<b>Yes</b>' }", "answer",
     "has a text but paints nothing"},
    {"NoSize", "Text { objectName: 'squeezed'; width: 0; text: 'Squeezed'; color: 'white' }", "squeezed",
     "has a text but no size"},
    {"Transparent", "Item { opacity: 0; Text { objectName: 'faded'; text: 'Faded'; color: 'white' } }",
     "faded", "fully transparent"},
    {"OverAnother",
     "Text { objectName: 'first'; y: 10; text: 'This device'; color: 'white'; font.pixelSize: 14 }"
     "Text { objectName: 'second'; x: 20; y: 14; text: 'macOS 14.5'; color: 'white'; font.pixelSize: 14 }",
     "second", "is drawn over first"},
    {"OverARowUnderTheBarrier",
     "Text { objectName: 'row'; y: 300; text: 'US · San Jose'; color: 'white'; font.pixelSize: 16 }"
     "Rectangle { anchors.fill: parent; color: '#8A000000' }"
     "Text { objectName: 'message'; x: 10; y: 302; text: 'Testing the servers'; color: 'white'; "
     "font.pixelSize: 16 }",
     "message", "is drawn over row"},
    {"PictureMissing", "Image { objectName: 'picture'; source: 'qrc:/no/such/picture.png' }", "picture",
     "its picture did not load: qrc:/no/such/picture.png"},
    {"RightAsDrawn",
     "Flickable { anchors.fill: parent; contentWidth: width; contentHeight: column.height; clip: true;"
     "  Column { id: column; width: parent.width; spacing: 4;"
     "    Repeater { model: 60; Text { text: 'Line ' + index; color: 'white'; font.pixelSize: 16 } } } }"
     "Rectangle { x: 40; y: 300; width: 340; height: 100; color: 'white';"
     "  Text { anchors.centerIn: parent; text: 'Over the lines'; color: 'black' } }"
     "Rectangle { y: 500; width: parent.width; height: 60; color: '#DD000000';"
     "  Text { x: 10; y: 8; text: 'Over the dark barrier'; color: 'white' } }",
     "", ""},
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of the raw
// bytes of the struct.
void PrintTo(const Planted& planted, std::ostream* out) { *out << planted.name; }

class DrawnCheckTest : public ::testing::TestWithParam<Planted> {
 protected:
  // The graphics API must be chosen before the first QQuickWindow exists. The window is a fixture
  // member, so SetUp() would be too late.
  static void SetUpTestSuite() { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); }

  void SetUp() override {
    window.resize(420, 720);
    window.setColor(QColor(0xFF10202C));
    QQmlComponent component(&qml);
    // The wrapping item has no parent while it is created; its anchors take effect once it is put
    // under the window's content item.
    component.setData(QByteArray("import QtQuick\nItem { anchors.fill: parent\n") + GetParam().scene + "\n}",
                      {});
    scene.reset(qobject_cast<QQuickItem*>(component.create()));
    // A fatal failure in SetUp() keeps the test body from running, so a scene that does not
    // compile is reported here with its QML error.
    ASSERT_NE(scene, nullptr) << component.errorString().toStdString();
    // This sets only the visual parent; the unique_ptr still owns the item.
    scene->setParentItem(window.contentItem());
    window.show();
    settleViews();
    // The image is thrown away; the call is there to render a frame of the settled scene before it
    // is checked.
    window.grabWindow();
  }

  // Members are destroyed in reverse order: the scene goes before the window and the engine, and
  // the warnings are caught from before the engine exists until after it is gone.
  QmlWarnings warnings;
  QQmlEngine qml;
  QQuickWindow window;
  std::unique_ptr<QQuickItem> scene;
};

TEST_P(DrawnCheckTest, NamesThePlantedFaultAndItsItem) {
  const Planted& planted = GetParam();
  const QList<DrawnFault> faults = checkDrawnWindow(window);
  if (!*planted.item) {
    EXPECT_TRUE(faults.isEmpty()) << describeFaults(faults);
    // Only the clean scene is held to this, because planted ones may warn by themselves, as an
    // Image does when its source cannot be opened.
    EXPECT_TRUE(warnings.take().isEmpty());
    return;
  }
  // One matching fault is enough, so a scene may report others as well. The item is compared by
  // its beginning, which allows further text after the object name.
  const bool named = std::any_of(faults.begin(), faults.end(), [&](const DrawnFault& fault) {
    return fault.item.startsWith(QLatin1String(planted.item)) &&
           fault.problem.contains(QLatin1String(planted.problem));
  });
  EXPECT_TRUE(named) << "wanted " << planted.item << ": " << planted.problem << "\ngot:\n"
                     << describeFaults(faults);
}

// GoogleTest accepts only letters, digits and underscores in these names and requires them to be
// unique, which binds the name of every new row.
INSTANTIATE_TEST_SUITE_P(Planted, DrawnCheckTest, ::testing::ValuesIn(kPlanted),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(QmlWarningsTest, CatchesWhatQmlWarnsAbout) {
  QmlWarnings warnings;
  QQmlEngine qml;
  QQmlComponent component(&qml);
  component.setData("import QtQuick\nItem { Component.onCompleted: console.warn('planted warning') }",
                    QUrl("qrc:/planted.qml"));
  // Component.onCompleted runs inside create(), so the warning has been issued by the time this
  // returns.
  std::unique_ptr<QObject> object(component.create());
  ASSERT_NE(object, nullptr);
  const QStringList caught = warnings.take();
  ASSERT_EQ(caught.size(), 1) << caught.join('\n').toStdString();
  EXPECT_TRUE(caught[0].contains("planted warning"));
  // take() also empties the list, so the same warning is not handed out twice.
  EXPECT_TRUE(warnings.take().isEmpty());
}

}  // namespace
