// The root view offscreen: pages, dialogs and the shared views, found by
// objectName and driven with the mouse; screenshots go to build/.../screenshots.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QQuickWindow>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>

#include "lib/app/app_router.h"
#include "lib/app/deep_links.h"
#include "lib/app/root_app.h"
#include "lib/app/startup.h"
#include "lib/store/order_service.h"
#include "lib/tunnel/node_service.h"
#include "lib/ui/animation_controller.h"
#include "lib/ui/app_theme.h"
#include "lib/ui/dialog_service.h"
#include "lib/ui/html_content.h"
#include "lib/ui/navigation.h"
#include "lib/ui/spinner_ring.h"
#include "tests/support/app_state_fixture.h"
#include "tests/support/quick_view.h"
#include "tests/support/stand_in_screens.h"
#include "tests/support/wait.h"

using namespace morvaleq;
using namespace morvaleq::testing;

// Pictures in failure messages: their size and a digest of their pixels.
void PrintTo(const QImage& image, std::ostream* os) {
  // GoogleTest finds PrintTo through argument-dependent lookup, so it has to stay beside QImage,
  // outside the unnamed namespace. Hashing the bytes keeps a failed comparison of two pictures to
  // one short line each.
  const QByteArray bits(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
  *os << "QImage " << image.width() << "x" << image.height() << " #" << qHash(bits);
}

namespace {

// Counts matches in the whole tree, root included, and takes a null root as 0. isVisible() is the
// effective visibility, so an item inside a hidden parent does not count even if its own flag is
// set.
int countItems(QQuickItem* root, const QString& name) {
  if (!root) return 0;
  int count = root->objectName() == name && root->isVisible() ? 1 : 0;
  for (QQuickItem* child : root->childItems()) count += countItems(child, name);
  return count;
}

class RootViewTest : public AppStateTest {
 protected:
  // Qt Quick needs the graphics API chosen before the first window exists, so it is set for the
  // whole suite and not in the constructor. The software renderer needs no GPU.
  static void SetUpTestSuite() { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); }

  // Shared state is reset and the user service factory replaced before runRootApp() builds the
  // view, so that the view takes the fixture's fake. Transitions are turned off before a test
  // navigates, so that a lookup right after a page change meets the final page.
  RootViewTest() {
    resetInitCompleter();
    resetToStandInScreens();
    resetNavigationState();
    AppEnvironment::installAppLook();
    app.setUpServices();
    stateHolderFactories().userService = [this] { return user; };
    runRootApp();
    root()->setProperty("transitions", false);
    app.window().show();
    settle();
  }
  // The factory captures this fixture, so it must not outlive it.
  ~RootViewTest() override {
    stateHolderFactories() = StateHolderFactories();
    resetInitCompleter();
    resetNavigationState();
  }

  QQuickItem* root() { return app.engine().rootItem(); }
  Navigator& router() { return *rootNavigatorKey().currentContext()->router; }
  DialogService& dialogs() { return *rootNavigatorKey().currentContext()->dialogs; }
  // Settling first lets a pending page change or dialog reach the scene; a lookup without it could
  // still see the old items. Gives null when nothing matches.
  QQuickItem* find(const QString& name) {
    settle();
    return findItem(root(), name);
  }
  void settle() { settleViews(); }
  void click(QQuickItem* item, QPointF at = {-1, -1}) { clickItem(app.window(), item, at); }
  QImage screenshot(const QString& name) { return saveScreenshot(app.window(), name); }
  // A dialog opened through the service, with its result kept.
  struct Shown {
    // Three outcomes can be told apart: an empty optional means the dialog is still open, an
    // invalid QVariant that it was closed without a result, and a valid one is its result. It is
    // shared because keep() may write to it after this struct is gone.
    std::shared_ptr<std::optional<QVariant>> result = std::make_shared<std::optional<QVariant>>();
  };
  // Starts the dialog's task without waiting for it, since the result comes only after the test
  // has driven the dialog.
  Shown show(std::shared_ptr<PopupDialog> dialog, DialogOptions options = {}) {
    Shown shown;
    spawn(keep(showDialog(std::move(dialog), options), shown.result));
    settle();
    return shown;
  }
  Shown show(ConfirmDialog dialog) {
    Shown shown;
    spawn(keep(showDialog(std::move(dialog)), shown.result));
    settle();
    return shown;
  }
  // Static, with its parameters taken by value: they live in the coroutine's frame across the
  // wait, whereas references to a caller's locals might be gone by the time the dialog closes.
  static QCoro::Task<void> keep(QCoro::Task<QVariant> task, std::shared_ptr<std::optional<QVariant>> into) {
    *into = co_await std::move(task);
  }

  std::shared_ptr<FakeUserService> user = std::make_shared<FakeUserService>();
};

// The user service is the fixture's own, while the node and order services are the ones the app
// makes. The C++ context, providedNodeService() and the QML context must name the same objects, or
// a screen would watch another holder than the one the app changes.
TEST_F(RootViewTest, TheRootViewProvidesItsHoldersToQmlAndKeepsATestsOwn) {
  ScreenContext& context = *rootNavigatorKey().currentContext();
  QQmlContext* qml = app.engine().qmlEngine().rootContext();
  EXPECT_EQ(context.userService, user);
  ASSERT_NE(context.nodeService, nullptr);
  EXPECT_NE(dynamic_cast<OrderServiceImpl*>(context.orderService.get()), nullptr);
  EXPECT_EQ(providedNodeService(), context.nodeService);
  const std::pair<const char*, QObject*> provided[] = {{"userService", user.get()},
                                                       {"nodeService", context.nodeService.get()},
                                                       {"orderService", context.orderService.get()}};
  for (const auto& [name, object] : provided)
    EXPECT_EQ(qml->contextProperty(QLatin1String(name)).value<QObject*>(), object) << name;

  // Disposing the state also withdraws the provided node service, so code that asks for it
  // afterwards gets null and not a dead object.
  auto* state = root()->findChild<RootAppState*>();
  ASSERT_NE(state, nullptr);
  disposeRootApp(*state);
  EXPECT_EQ(providedNodeService(), nullptr);
}

// Follows the page changes on the screen itself: init until the stages complete, then the store
// with its query as arguments, then faq pushed above it.
TEST_F(RootViewTest, PagesFollowTheRouter) {
  EXPECT_NE(find("initScreen"), nullptr);
  AppRouter::completeInit();
  router().go("/store?type=vip");
  ASSERT_NE(find("storeScreen"), nullptr);
  EXPECT_EQ(find("storeScreen")->property("arguments").toMap().value("type"), "vip");
  Links().openRoute("faq", QVariantMap{{"title", "Help"}});
  ASSERT_NE(find("faqScreen"), nullptr);
  EXPECT_EQ(find("faqScreen")->property("arguments").toMap().value("title"), "Help");
  // The built-in back button closes the page on top.
  click(findItem(find("faqScreen"), "pageBackButton"));
  EXPECT_EQ(router().currentPath(), "/store");
  EXPECT_NE(find("storeScreen"), nullptr);
  EXPECT_EQ(find("faqScreen"), nullptr);
  // "store" is counted twice, the second time when closing faq uncovers it, and "home" is there
  // although the test does not go to it by name.
  EXPECT_EQ(app.analytics->screenViews, (QStringList{"init", "home", "store", "faq", "store"}));
}

// An unknown path gets a page of its own, and the button on it leads back to "/".
TEST_F(RootViewTest, TheNotFoundPageGoesHome) {
  AppRouter::completeInit();
  router().go("/no/such/page");
  QQuickItem* page = find("notFoundPage");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(findItem(page, "pageTitle")->property("text"), "Page not found");
  EXPECT_EQ(findItem(page, "notFoundBody")->property("text"), "This page does not exist or has moved.");
  screenshot("not_found_page");
  click(findItem(page, "returnHomeButton"));
  EXPECT_EQ(router().currentPath(), "/");
  EXPECT_NE(find("homeScreen"), nullptr);
}

TEST_F(RootViewTest, PopupDialogResultsCheckboxAndTapOutside) {
  QList<bool> changes;
  auto dialog = std::make_shared<PopupDialog>();
  dialog->title = QStringLiteral("Notices");
  // The entry with tags is shown as HTML: three messages in all, one of them HTML, with two
  // dividers between.
  dialog->moreMessages = {
      QStringLiteral("The first notice."), QString(),
      QStringLiteral("<p>A <b>bold</b> notice with a <a href=\"https://site.example\">link</a></p>")};
  dialog->content = DialogView::icon(0xE33C, 60, QColor(0xFFFBC02D));
  dialog->closeIcon = true;
  dialog->checkboxValue = false;
  dialog->checkboxLabel = QStringLiteral("Do not show again");
  dialog->onCheckboxChanged = [&changes](bool value) { changes << value; };
  Shown shown = show(dialog);
  ASSERT_NE(find("popupDialog"), nullptr);
  EXPECT_EQ(countItems(root(), "popupMessage") + countItems(root(), "popupHtmlMessage"), 3);
  EXPECT_EQ(countItems(root(), "popupHtmlMessage"), 1);
  EXPECT_EQ(countItems(root(), "popupDivider"), 2);
  EXPECT_EQ(find("popupButton")->property("width").toDouble() < find("popupDialog")->width() - 40, true);
  screenshot("popup_dialog");

  // The label works like the box: the first click turns false into true, the second, on the box
  // itself, turns it back. Neither closes the dialog.
  click(find("popupCheckboxLabel"));
  click(find("popupCheckbox"));
  EXPECT_EQ(changes, (QList<bool>{true, false}));
  EXPECT_FALSE(shown.result->has_value());
  click(find("popupButton"));
  ASSERT_TRUE(shown.result->has_value());
  EXPECT_EQ(**shown.result, QVariant(true));
  EXPECT_EQ(find("popupDialog"), nullptr);

  // A tap outside closes it without a result; the close icon too.
  Shown outside = show(std::make_shared<PopupDialog>());
  // The click goes near the barrier's corner, away from the dialog; a click on the dialog itself
  // would not count as outside.
  click(find("dialogBarrier"), {5, 5});
  ASSERT_TRUE(outside.result->has_value());
  EXPECT_FALSE((*outside.result)->isValid());
  auto withIcon = std::make_shared<PopupDialog>();
  withIcon->closeIcon = true;
  Shown closed = show(withIcon);
  click(find("popupCloseIcon"));
  ASSERT_TRUE(closed.result->has_value());
  EXPECT_FALSE((*closed.result)->isValid());
}

// The row needs value, label and callback together; the callback is missing here, so there is no
// checkbox.
TEST_F(RootViewTest, ACheckboxRowNeedsAllThreeOptions) {
  auto dialog = std::make_shared<PopupDialog>();
  dialog->checkboxValue = true;
  dialog->checkboxLabel = QStringLiteral("Label");
  show(dialog);
  EXPECT_EQ(find("popupCheckbox"), nullptr);
  EXPECT_NE(find("popupButton"), nullptr);  // an empty dialog can still be closed
  EXPECT_EQ(find("popupButton")->property("visible"), true);
  dialogs().closeAll();
}

// A custom body takes the place of title, message and default button, so it has to bring its own
// way to close: here a button whose value "picked" becomes the result.
TEST_F(RootViewTest, CustomBodyReplacesEverythingElse) {
  auto dialog = std::make_shared<PopupDialog>();
  dialog->title = QStringLiteral("Hidden");
  dialog->message = QStringLiteral("Hidden too");
  dialog->customBody =
      QList<DialogView>{DialogView::text(QStringLiteral("Only this")),
                        DialogView::button(QStringLiteral("Pick"), QColor(0xFF00A55C), "picked")};
  Shown shown = show(dialog);
  EXPECT_EQ(find("popupTitle"), nullptr);
  EXPECT_EQ(find("popupMessage"), nullptr);
  EXPECT_EQ(find("popupButton"), nullptr);
  click(find("dialogFooterButton"));
  EXPECT_EQ(**shown.result, QVariant("picked"));
}

TEST_F(RootViewTest, ConfirmDialogWithAndWithoutCancel) {
  ConfirmDialog confirm;
  confirm.title = QStringLiteral("Repair the network");
  confirm.body = {DialogView::text(QStringLiteral("Restores the network settings that the tunnel changed."))};
  // A label alone does not bring the cancel button; showCancel does.
  confirm.cancelLabel = QStringLiteral("Not now");
  Shown alone = show(confirm);
  EXPECT_NE(find("confirmButton"), nullptr);
  EXPECT_EQ(find("cancelButton"), nullptr);
  click(find("confirmButton"));
  EXPECT_EQ(**alone.result, QVariant(true));

  // show() takes the dialog by value, so the same object can be changed and shown again.
  // Cancelling gives an invalid result and not false.
  confirm.showCancel = true;
  Shown both = show(confirm);
  screenshot("confirm_dialog");
  click(find("cancelButton"));
  ASSERT_TRUE(both.result->has_value());
  EXPECT_FALSE((*both.result)->isValid());
}

// The forced dialog, shown with barrierDismissible off, stays open on Escape and on a tap outside,
// and its own button closes it. The optional one, shown with default options, closes on Escape
// without a result.
TEST_F(RootViewTest, AForcedUpdateDialogStays) {
  auto forced = buildUpdateDialog(nullptr, QStringLiteral("Version 2 is out."), true);
  DialogOptions forcedOptions;
  forcedOptions.barrierDismissible = false;
  Shown stays = show(forced, forcedOptions);
  QTest::keyClick(&app.window(), Qt::Key_Escape);
  click(find("dialogBarrier"), {5, 5});
  EXPECT_FALSE(stays.result->has_value());
  EXPECT_EQ(find("popupTitle")->property("text"), "A new version is ready");
  click(find("popupButton"));
  EXPECT_EQ(**stays.result, QVariant(true));

  Shown goes = show(buildUpdateDialog(nullptr, QStringLiteral("Version 2 is out."), false));
  QTest::keyClick(&app.window(), Qt::Key_Escape);
  settle();
  ASSERT_TRUE(goes.result->has_value());
  EXPECT_FALSE((*goes.result)->isValid());
}

// The dialog lasts as long as the ProgressDialog object: Escape and a tap outside do not end it,
// leaving the block does.
TEST_F(RootViewTest, TheProgressDialogClosesOnlyByItsCaller) {
  {
    ProgressDialog progress;
    settle();
    EXPECT_TRUE(progress.isShown());
    EXPECT_NE(find("dialogProgress"), nullptr);
    EXPECT_EQ(find("popupButton"), nullptr);
    QTest::keyClick(&app.window(), Qt::Key_Escape);
    click(find("dialogBarrier"), {5, 5});
    EXPECT_TRUE(progress.isShown());
  }
  settle();
  EXPECT_TRUE(dialogs().dialogs().isEmpty());
}

// Each button leads to a page, and replaceCurrent decides whether that page takes the place of the
// current one. The main button with it swaps "/store" for "/code", depth 2; the footer button
// without it puts "/login" above, depth 3.
TEST_F(RootViewTest, TheAccountRequiredDialogOpensTheChosenPage) {
  AppRouter::completeInit();
  router().go("/store");
  AppDialogOptions replace;
  replace.replaceCurrent = true;
  spawn(showAppDialog(nullptr, replace));
  settle();
  EXPECT_EQ(find("popupTitle")->property("text"), "An account is needed");
  click(find("popupButton"));
  EXPECT_EQ(router().currentPath(), "/code");
  EXPECT_EQ(router().depth(), 2);

  spawn(showAppDialog(nullptr));
  settle();
  click(find("dialogFooterButton"));
  EXPECT_EQ(router().currentPath(), "/login");
  EXPECT_EQ(router().depth(), 3);

  // Closing by the icon with replaceCurrent set leaves "/code" on top in place of "/login".
  spawn(showAppDialog(nullptr, replace));
  settle();
  click(find("popupCloseIcon"));
  EXPECT_EQ(router().currentPath(), "/code");
}

// The host conditions have to be set before the menu page opens, since a frame reads them when it
// is made. The old frame therefore keeps its button after the server has recovered, while the
// frames made later have none.
TEST_F(RootViewTest, PageFrameHostButtonsAndTitles) {
  hooks.server->ready = false;
  hooks.server->host = QStringLiteral("https://api.morvaleq.example");
  hooks.server->hostInList = false;
  AppRouter::completeInit();
  router().go("/menu");
  QQuickItem* menu = find("menuScreen");
  ASSERT_NE(menu, nullptr);
  click(findItem(menu, "hostRecheckButton"));
  click(findItem(menu, "hostResetButton"));
  EXPECT_EQ(hooks.server->recheckKinds, (QStringList{"host_get", "brain_reset"}));
  EXPECT_NE(findItem(menu, "pageTitle"), nullptr);
  EXPECT_NE(findItem(menu, "pageBackgroundImage"), nullptr);

  // Conditions are read when a frame is made.
  hooks.server->ready = true;
  hooks.server->hostInList = true;
  EXPECT_NE(findItem(menu, "hostResetButton"), nullptr);

  QQmlComponent component(&app.engine().qmlEngine());
  component.setData(R"(
    import QtQuick
    import Morvaleq.Ui
    Item {
      width: 420; height: 300
      PageFrame { objectName: "iconTitle"; width: 420; height: 100; background: "#00000000" }
      PageFrame { objectName: "ownBar"; y: 100; width: 420; height: 100
                  appBar: Rectangle { objectName: "customBar"; width: 420; height: 40 } }
      PageFrame { objectName: "withActions"; y: 200; width: 420; height: 100; title: "T"
                  actions: [ Rectangle { objectName: "action"; width: 20; height: 20 } ] }
    })",
                    QUrl("qrc:/tests/frames.qml"));
  // The unique_ptr stays the owner: setParentItem gives the frames a place in the scene but no
  // QObject parent. Created in the engine's root context, they see the same context properties as
  // the app's pages.
  std::unique_ptr<QObject> object(component.create(app.engine().qmlEngine().rootContext()));
  ASSERT_TRUE(object) << component.errorString().toStdString();
  auto* frames = qobject_cast<QQuickItem*>(object.get());
  frames->setParentItem(root());
  settle();
  // Without a title the frame shows the app icon, and with a plain colour as background it has no
  // picture item.
  QQuickItem* iconTitle = findItem(frames, "iconTitle");
  EXPECT_NE(findItem(iconTitle, "pageAppIcon"), nullptr);
  EXPECT_EQ(findItem(iconTitle, "pageBackgroundImage"), nullptr);
  EXPECT_EQ(findItem(iconTitle, "hostResetButton"), nullptr);
  QQuickItem* ownBar = findItem(frames, "ownBar");
  EXPECT_NE(findItem(ownBar, "customBar"), nullptr);
  EXPECT_EQ(findItem(ownBar, "pageAppIcon"), nullptr);
  QQuickItem* actions = findItem(findItem(frames, "withActions"), "pageActions");
  ASSERT_NE(actions, nullptr);
  EXPECT_EQ(actions->childItems().last()->objectName(), "action");
}

TEST_F(RootViewTest, APageFrameAsksForItsBackgroundOnceAtTheSizeItIsDrawn) {
  // Each time the picture is asked for, the size it is asked at.
  QQmlComponent component(&app.engine().qmlEngine());
  // The script finds the picture item inside the finished frame and notes the sourceSize each time
  // its source becomes non-empty, so "asked" has one entry per request. The frame starts without
  // width and height, so the listener is in place before a size is given.
  component.setData(R"(
    import QtQuick
    import Morvaleq.Ui
    PageFrame {
      id: frame
      property var asked: []
      background: ({ image: "qrc:/assets/images/background_plain.jpg" })
      function picture(item) {
        if (item.objectName === "pageBackgroundImage") return item
        for (let i = 0; i < item.children.length; ++i) {
          const found = picture(item.children[i])
          if (found) return found
        }
        return null
      }
      Component.onCompleted: {
        const image = picture(frame)
        image.sourceChanged.connect(function() {
          if (image.source != "") asked = asked.concat([image.sourceSize.width + "x" + image.sourceSize.height])
        })
      }
    })",
                    QUrl("qrc:/tests/background_frame.qml"));
  std::unique_ptr<QObject> object(component.create(app.engine().qmlEngine().rootContext()));
  ASSERT_TRUE(object) << component.errorString().toStdString();
  auto* frame = qobject_cast<QQuickItem*>(object.get());
  frame->setParentItem(root());
  // One side first, as anchors and layouts give them.
  frame->setWidth(420);
  settle();
  // With the width alone nothing may be asked, or the picture would be loaded for an unfinished
  // size and then again. The one entry "420x720" proves a single request at the final size.
  frame->setHeight(720);
  settle();
  EXPECT_EQ(frame->property("asked").toStringList(), QStringList{"420x720"});
  QQuickItem* picture = findItem(frame, "pageBackgroundImage");
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->property("status").toInt(), 1) << "ready";
}

// The two views treat the same "#faq" differently: in HTML text it does not navigate, while a
// bullet item opens it as a route. A web address in HTML goes to the launcher and is recorded.
TEST_F(RootViewTest, LinksInHtmlOpenOutsideAndBulletLinksAsRoutes) {
  AppRouter::completeInit();
  router().go("/");
  QQmlComponent component(&app.engine().qmlEngine());
  component.setData(R"(
    import QtQuick
    import Morvaleq.Ui
    Column {
      width: 400
      HtmlContentView { objectName: "html"; width: 400; html: '<a href="#faq">FAQ</a> <a href="https://site.example/x">site</a>' }
      BulletLinkItem { objectName: "bullet"; width: 400; text: "#faq" }
    })",
                    QUrl("qrc:/tests/links.qml"));
  std::unique_ptr<QObject> object(component.create(app.engine().qmlEngine().rootContext()));
  ASSERT_TRUE(object) << component.errorString().toStdString();
  auto* column = qobject_cast<QQuickItem*>(object.get());
  column->setParentItem(root());
  settle();
  QQuickItem* text = findItem(column, "htmlText");
  ASSERT_NE(text, nullptr);
  // Emitting the signal directly spares working out where in the laid-out text the link lies.
  QMetaObject::invokeMethod(text, "linkActivated", Q_ARG(QString, QStringLiteral("#faq")));
  settle();
  EXPECT_EQ(router().currentPath(), "/");
  QMetaObject::invokeMethod(text, "linkActivated", Q_ARG(QString, QStringLiteral("https://site.example/x")));
  settle();
  EXPECT_EQ(app.urlLauncher->launched, QList<QUrl>{QUrl("https://site.example/x")});
  EXPECT_EQ(app.analytics->eventNames().count("launch_url"), 1);

  click(findItem(column, "bulletLinkText"));
  EXPECT_EQ(router().currentPath(), "/faq");
}

// One text is an initial property value and the other a later change; a view that reacted to
// changes alone could miss the first. Comparing plain text leaves the markup out.
TEST_F(RootViewTest, AnHtmlViewShowsTheTextItIsMadeWithAndEachLaterOne) {
  QQmlComponent component(&app.engine().qmlEngine());
  component.setData(R"(
    import QtQuick
    import Morvaleq.Ui
    HtmlContentView { width: 400; html: '<div style="font-size: 16px">How do I connect?</div>' })",
                    QUrl("qrc:/tests/made.qml"));
  std::unique_ptr<QObject> object(component.create(app.engine().qmlEngine().rootContext()));
  ASSERT_TRUE(object) << component.errorString().toStdString();
  auto* view = qobject_cast<QQuickItem*>(object.get());
  view->setParentItem(root());
  settle();
  const auto shown = [view] {
    QQuickItem* text = findItem(view, "htmlText");
    return text->property("textDocument").value<QQuickTextDocument*>()->textDocument()->toPlainText();
  };
  EXPECT_EQ(shown(), "How do I connect?");
  view->setProperty("html", "<b>Pick a location</b>");
  settle();
  EXPECT_EQ(shown(), "Pick a location");
}

// Each picture goes through three looks on the test clock: a ring without a value, at 100 a ring
// after its first arrival, and at 200 the picture or an empty box. The document's image resources
// are compared as well as the drawn pixels.
TEST_F(RootViewTest, WebPicturesShowTheirProgressRingThenThePictureOrAnEmptyBox) {
  const auto png = [](QSize size) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    image.save(&buffer, "PNG");
    return bytes;
  };
  using Arrival = FakeImageCache::Arrival;
  struct Case {
    const char* name;
    const char* size;  // the img element's size attributes
    // An arrival holds the wait before it, the amount received so far and the total, with -1 for
    // an unknown total.
    QList<Arrival> arrivals;
    QSize ring;
    // Received over total, 50 of 100 giving 0.5. It is missing when the total is unknown or when
    // more came than announced, as with 150 of 100.
    std::optional<double> value;
    QSize picture;  // empty: the fetch fails
  };
  // The ring takes the element's size attributes and 36 for a missing one. "wide" asks for 800 in
  // a view 400 wide, so its ring is 400 by 36.
  const Case cases[] = {
      {"known", "width=120 height=60", {{100, 50, 100}, {100, 100, 100}}, {120, 60}, 0.5, {120, 60}},
      {"unknown", "", {{100, 40, -1}, {100, 80, -1}}, {36, 36}, std::nullopt, {80, 80}},
      {"short", "width=60 height=60", {{100, 150, 100}, {100, 200, 100}}, {60, 60}, std::nullopt, {60, 60}},
      {"failing", "width=50 height=50", {{100, 10, 100}, {100, 20, 100}}, {50, 50}, 0.1, {}},
      {"wide", "width=800", {{100, 30, 100}, {100, 100, 100}}, {400, 36}, 0.3, {800, 200}},
  };
  QString html;
  for (const Case& c : cases) {
    const QString address = QStringLiteral("https://img.example/%1.png").arg(c.name);
    app.imageCache->slowly.insert(address, c.arrivals);
    if (!c.picture.isEmpty()) app.imageCache->images.insert(address, png(c.picture));
    html += QStringLiteral("<p>%1 <img src=\"%2\" %3></p>").arg(c.name, address, c.size);
  }
  QQmlComponent component(&app.engine().qmlEngine());
  component.setData(R"(
    import QtQuick
    import Morvaleq.Ui
    Rectangle { width: 400; color: "white"; height: view.height; HtmlContentView { id: view; objectName: "html"; width: 400 } })",
                    QUrl("qrc:/tests/pictures.qml"));
  std::unique_ptr<QObject> object(component.create(app.engine().qmlEngine().rootContext()));
  ASSERT_TRUE(object) << component.errorString().toStdString();
  auto* frame = qobject_cast<QQuickItem*>(object.get());
  frame->setParentItem(root());
  frame->setZ(100);
  // Set after the fake cache knows its arrivals, since the view may ask for the pictures as soon
  // as it has the text.
  findItem(frame, "html")->setProperty("html", html);
  settle();
  QQuickItem* text = findItem(frame, "htmlText");
  QTextDocument* document = text->property("textDocument").value<QQuickTextDocument*>()->textDocument();
  // Looks the picture up under its cached source name, which is made with the view's width of 400.
  const auto shown = [&](const Case& c) {
    return document
        ->resource(QTextDocument::ImageResource,
                   QUrl(cachedImageSource(QStringLiteral("https://img.example/%1.png").arg(c.name), 400)))
        .value<QImage>();
  };
  for (const Case& c : cases) EXPECT_EQ(shown(c), htmlImageRing(c.ring, std::nullopt)) << c.name;

  clock->advance(100);
  settle();
  for (const Case& c : cases) EXPECT_EQ(shown(c), htmlImageRing(c.ring, c.value)) << c.name;
  // What the view draws follows: the rings in the theme's colour, no picture yet.
  const auto pixelsOf = [](const QImage& image, QRgb colour) {
    // Compares exact colours, so smoothed edge pixels are left out; the checks below therefore use
    // lower limits or zero, not exact counts.
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) count += image.pixel(x, y) == colour;
    return count;
  };
  const double ringsHeight = text->height();
  // Cuts the frame out of the window picture, so that colours elsewhere in the window are not
  // counted.
  const auto ownPart = [&](const QImage& window) {
    return window.copy(frame->mapRectToScene(QRectF(0, 0, frame->width(), frame->height())).toRect());
  };
  const QImage rings = ownPart(screenshot("html_picture_rings"));
  EXPECT_GT(pixelsOf(rings, AppTheme().primary().rgb()), 100);
  EXPECT_EQ(pixelsOf(rings, QColor(Qt::red).rgb()), 0);

  clock->advance(100);
  settle();
  for (const Case& c : cases) {
    const QImage image = shown(c);
    // A failed fetch leaves one transparent pixel as the resource, so the ring goes away and
    // nothing is drawn in its place.
    if (c.picture.isEmpty()) {
      EXPECT_EQ(image.size(), QSize(1, 1)) << c.name;
      EXPECT_EQ(image.pixel(0, 0), qRgba(0, 0, 0, 0)) << c.name;
    } else {
      EXPECT_EQ(image.pixel(0, 0), QColor(Qt::red).rgb()) << c.name;
    }
  }
  // 800 by 200 halved to the view's 400 gives 400 by 100.
  EXPECT_EQ(shown(cases[4]).size(), QSize(400, 100)) << "scaled to the view";
  for (const Case& c : cases)
    EXPECT_EQ(app.imageCache->fetched.count(QStringLiteral("https://img.example/%1.png").arg(c.name)), 1)
        << c.name << ": loaded once, never by the view's own image loading";
  const QImage pictures = ownPart(screenshot("html_pictures"));
  EXPECT_EQ(pixelsOf(pictures, AppTheme().primary().rgb()), 0);
  // The pictures of 120 by 60 and 80 by 80 together make 13600 red pixels, so exceeding that needs
  // a further one to be drawn.
  EXPECT_GT(pixelsOf(pictures, QColor(Qt::red).rgb()), 120 * 60 + 80 * 80);
  EXPECT_NE(text->height(), ringsHeight) << "the view takes the pictures' own sizes";
}

// Works on a bare QTextDocument without the root view, so that the test can count the document's
// changes itself.
class HtmlPictureLoads : public AppStateTest {};

TEST_F(HtmlPictureLoads, ATricklingPictureIsRedrawnInStepsAndANewContentDropsTheLoad) {
  QList<FakeImageCache::Arrival> arrivals;
  for (int received = 1; received <= 1000; ++received) arrivals.append({1, received, 1000});
  const QString address = QStringLiteral("https://img.example/trickle.png");
  app.imageCache->slowly.insert(address, arrivals);
  QTextDocument document;
  document.documentLayout();  // a document tells of changes only once it is laid out, as in a view
  int changes = 0;
  QObject::connect(&document, &QTextDocument::contentsChange, [&changes] { ++changes; });
  const QString html = "<img src=\"" + address + "\" width=\"40\" height=\"40\">";
  renderHtmlContent(document, html, {}, 16, 0);
  changes = 0;
  clock->advance(1000);
  VirtualClock::drainEvents();
  // Steps of 2% give 50 redraws for 1000 arrivals of 0.1% each, and the finish may add one.
  // Without the steps each arrival would cost a change of the document.
  EXPECT_LE(changes, 52) << "at most every 2% and once for the end";
  EXPECT_GE(changes, 50);

  // The load is interrupted halfway, at 500 of 1000, by new content. The remaining time then
  // passes to show that late arrivals change neither the text nor the document's resources.
  renderHtmlContent(document, html, {}, 16, 0);
  clock->advance(500);
  renderHtmlContent(document, "<p>newer</p>", {}, 16, 0);
  changes = 0;
  clock->advance(1000);
  VirtualClock::drainEvents();
  EXPECT_EQ(changes, 0) << "the earlier content's picture lands nowhere";
  EXPECT_EQ(document.toPlainText(), "newer");
  EXPECT_TRUE(document.resource(QTextDocument::ImageResource, QUrl(cachedImageSource(address, 0))).isNull())
      << "and is let go";
}

// A hint is there just where content is hidden: none for 100 in a view of 200, down at the top of
// 1000, both in the middle, up at the end.
TEST_F(RootViewTest, ScrollHintsShowWhereMoreContentLies) {
  QQmlComponent component(&app.engine().qmlEngine());
  component.setData(R"(
    import QtQuick
    import Morvaleq.Ui
    Item {
      width: 400; height: 200
      ScrollHintView { objectName: "short"; width: 200; height: 200; Rectangle { width: 10; height: 100 } }
      ScrollHintView { objectName: "long"; x: 200; width: 200; height: 200; Rectangle { width: 10; height: 1000 } }
    })",
                    QUrl("qrc:/tests/scroll.qml"));
  std::unique_ptr<QObject> object(component.create(app.engine().qmlEngine().rootContext()));
  ASSERT_TRUE(object) << component.errorString().toStdString();
  auto* views = qobject_cast<QQuickItem*>(object.get());
  views->setParentItem(root());
  settle();
  const auto hints = [&](const char* name) {
    QQuickItem* view = findItem(views, name);
    return std::pair{findItem(view, "scrollHintUp") != nullptr, findItem(view, "scrollHintDown") != nullptr};
  };
  EXPECT_EQ(hints("short"), std::pair(false, false));
  EXPECT_EQ(hints("long"), std::pair(false, true));
  QQuickItem* longView = findItem(views, "long");
  longView->setProperty("contentY", 400);
  settle();
  EXPECT_EQ(hints("long"), std::pair(true, true));
  // The hints stand beside the scrolled area, not over a line of it.
  QQuickItem* area = findItem(longView, "scrollHintArea");
  ASSERT_NE(area, nullptr);
  // Scene coordinates make the edges of items with different parents comparable.
  const auto rect = [](QQuickItem* item) { return item->mapRectToScene(item->boundingRect()); };
  EXPECT_LE(rect(findItem(longView, "scrollHintUp")).bottom(), rect(area).top());
  EXPECT_GE(rect(findItem(longView, "scrollHintDown")).top(), rect(area).bottom());
  EXPECT_EQ(findItem(findItem(views, "short"), "scrollHintArea")->height(), 200) << "no bands while it fits";
  // The end of the scroll range is the content height less the area's height, not the view's 200,
  // because the bands for the hints take part of that.
  longView->setProperty("contentY", longView->property("contentHeight").toReal() - area->height());
  settle();
  EXPECT_EQ(hints("long"), std::pair(true, false));
}

TEST_F(RootViewTest, ShrinkingHeaderAndSpinnerRing) {
  QQmlComponent component(&app.engine().qmlEngine());
  component.setData(R"(
    import QtQuick
    import Morvaleq.Ui
    Item {
      property alias controller: work
      AnimationController { id: work; duration: 3000 }
      ShrinkingHeader { objectName: "header"; controller: work; title: "Connect" }
      SpinnerRing { objectName: "ring"; y: 60; size: 120; arcCount: 12; spinning: false; color: "white" }
    })",
                    QUrl("qrc:/tests/busy.qml"));
  std::unique_ptr<QObject> object(component.create(app.engine().qmlEngine().rootContext()));
  ASSERT_TRUE(object) << component.errorString().toStdString();
  auto* item = qobject_cast<QQuickItem*>(object.get());
  item->setParentItem(root());
  auto* controller = item->property("controller").value<AnimationController*>();
  ASSERT_NE(controller, nullptr);
  QQuickItem* header = findItem(item, "header");
  controller->setValue(0.1);
  settle();
  // From 400 the width falls by 350 over the first 0.15: at 0.1 that is 400 - 350 x 0.1 / 0.15 =
  // 166.67. At 0.15 it reaches 50 and the title gives way to the progress item.
  EXPECT_NEAR(header->width(), 166.67, 0.01);
  EXPECT_NE(findItem(header, "shrinkingHeaderTitle"), nullptr);
  controller->setValue(0.15);
  settle();
  EXPECT_EQ(header->width(), 50);
  EXPECT_EQ(findItem(header, "shrinkingHeaderTitle"), nullptr);
  EXPECT_NE(findItem(header, "shrinkingHeaderProgress"), nullptr);

  QQuickItem* ring = findItem(item, "ring");
  EXPECT_NEAR(ring->property("angle").toDouble(), -M_PI, 1e-9);
  auto* arcs = qobject_cast<SpinnerRingItem*>(findItem(ring, "spinnerArcs"));
  ASSERT_NE(arcs, nullptr);
  arcs->controller()->setValue(0.25);
  ring->setProperty("spinning", true);
  const double spinningFrom = arcs->controller()->value();
  // Spinning goes on from the value it stood at; the margin of 0.05 leaves room for a little
  // running time before the value is read.
  EXPECT_NEAR(spinningFrom, 0.25, 0.05);
  EXPECT_TRUE(arcs->controller()->running());
  ring->setProperty("spinning", false);
  // Stopping freezes the angle. Settling would give a controller that still ran the chance to move
  // it, so the exact comparison would catch one.
  const double stoppedAt = arcs->angle();
  EXPECT_FALSE(arcs->controller()->running());
  settle();
  EXPECT_EQ(arcs->angle(), stoppedAt);
  ring->setProperty("reversed", true);  // no effect on a ring that stands still
  EXPECT_EQ(arcs->angle(), stoppedAt);
}

}  // namespace

// Each pair is a start angle and a sweep in radians. Starts lie a full turn divided by the count
// apart, beginning at the given angle: of twelve, the fourth is 3 x pi/6 = pi/2 further on. Sweeps
// turn negative for 30 and 50 arcs and are kept so, and 0 arcs gives an empty list.
TEST(SpinnerArcs, SweepsFollowTheArcCount) {
  EXPECT_TRUE(spinnerArcs(0, 0).isEmpty());
  const auto twelve = spinnerArcs(12, 0.5);
  ASSERT_EQ(twelve.size(), 12);
  EXPECT_NEAR(twelve[0].second, 0.1418, 1e-4);
  EXPECT_NEAR(twelve[0].first, 0.5, 1e-12);
  EXPECT_NEAR(twelve[3].first, 0.5 + M_PI / 2, 1e-12);
  EXPECT_NEAR(spinnerArcs(30, 0)[0].second, -0.1953, 1e-4);
  EXPECT_NEAR(spinnerArcs(50, 0)[0].second, -0.4372, 1e-4);
}

// Past 0.15 the width has to stay at 50; the same straight line carried on to 1 would fall far
// below zero.
TEST(ShrinkingHeaderWidth, ShrinksOverTheFirstFifteenPercent) {
  EXPECT_EQ(shrinkingHeaderWidth(0), 400);
  EXPECT_NEAR(shrinkingHeaderWidth(0.1), 166.67, 0.01);
  EXPECT_EQ(shrinkingHeaderWidth(0.15), 50);
  EXPECT_EQ(shrinkingHeaderWidth(1), 50);
}

namespace {

// The foreground of the first fragment of the block that holds `text`; invalid when it sets none.
QColor colourOf(const QTextDocument& document, const QString& text) {
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    if (!block.text().contains(text)) continue;
    const QTextCharFormat format = block.begin().fragment().charFormat();
    return format.hasProperty(QTextFormat::ForegroundBrush) ? format.foreground().color() : QColor();
  }
  // Stands for text that is not in the document. Being a valid colour, it fails a check that no
  // colour is set; an invalid one would let that check pass on missing text.
  return QColor(1, 2, 3);
}

// A picture in a QTextDocument is a fragment whose character format is an image format, so walking
// blocks and then fragments yields the pictures in document order.
QList<QTextImageFormat> imagesOf(const QTextDocument& document) {
  QList<QTextImageFormat> images;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
    for (auto it = block.begin(); !it.atEnd(); ++it)
      if (it.fragment().charFormat().isImageFormat()) images << it.fragment().charFormat().toImageFormat();
  return images;
}

}  // namespace

TEST(HtmlContent, StylesheetHiddenElementsAndPictures) {
  QTextDocument document;
  // One input covers several cases: hidden elements vanish with their nested content, also from
  // the middle of a sentence, and the image with an empty src is dropped, which leaves two.
  renderHtmlContent(document, R"(<p>body</p><div class="d-none">secret <b>and more</b></div>
                                 <p>before <span class="d-none">hidden</span>after</p><p class="text-danger">danger</p>
                                 <p><img src="https://img.example/a.png" width="800" height="400"><img src="">
                                 <img src="qrc:/assets/images/icon.png"></p>)",
                    {}, 16, 300);
  EXPECT_EQ(colourOf(document, "body"), QColor("#000000"));
  EXPECT_EQ(colourOf(document, "danger"), QColor("#DC3545"));
  EXPECT_EQ(document.begin().blockFormat().lineHeight(), 138);
  EXPECT_FALSE(document.toPlainText().contains("secret"));
  EXPECT_FALSE(document.toPlainText().contains("more"));
  EXPECT_FALSE(document.toPlainText().contains("hidden"));
  EXPECT_TRUE(document.toPlainText().contains("before after"));
  const QList<QTextImageFormat> images = imagesOf(document);
  ASSERT_EQ(images.size(), 2);
  // A web picture gets the cached source made for the width, 300, and its size shrinks in
  // proportion: 800 by 400 becomes 300 by 150. The qrc picture keeps its name.
  EXPECT_EQ(images[0].name(), cachedImageSource("https://img.example/a.png", 300));
  EXPECT_EQ(images[0].width(), 300);
  EXPECT_EQ(images[0].height(), 150);
  EXPECT_EQ(images[1].name(), "qrc:/assets/images/icon.png");

  // An entry for "body" replaces the whole default entry.
  QTextDocument replaced;
  // The default body entry brought both the black colour and the line height of 138; replacing it
  // whole takes both away.
  renderHtmlContent(replaced, "<p>body</p>", {{"body", "font-size: 20px"}}, 16, 0);
  EXPECT_FALSE(colourOf(replaced, "body").isValid());
  EXPECT_EQ(replaced.begin().blockFormat().lineHeight(), 0);
  // Merging keeps a replaced selector at its place, first here, and appends a new one at the end,
  // so the list grows by one, for ".extra". Order matters because in a style sheet the later of
  // two equally specific rules wins.
  const StyleRules rules = mergeHtmlStyles({{"body", "font-size: 20px"}, {".extra", "color: red"}});
  EXPECT_EQ(rules.first(), (std::pair<QString, QString>("body", "font-size: 20px")));
  EXPECT_EQ(rules.last(), (std::pair<QString, QString>(".extra", "color: red")));
  EXPECT_EQ(rules.size(), defaultHtmlStyles().size() + 1);

  const QString sheet = qtStyleSheet(defaultHtmlStyles(), 16);
  EXPECT_TRUE(sheet.contains("body { line-height: 138%; color: #000000; margin: 0px }"));
  EXPECT_TRUE(sheet.contains(".h1, h1 { font-size: 22px }"));
  EXPECT_TRUE(sheet.contains("ul, ol { margin-left: 15px }"));
}
