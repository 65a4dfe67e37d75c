// The init screen in the root view offscreen: it starts its stages after its
// first frame, shows the logo, the progress and the error, asks for consent
// in its dialog and hands over to the home page. Screenshots go to
// build/.../screenshots.
#include <gtest/gtest.h>

#include <QDir>
#include <QQuickImageProvider>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <optional>

#include "lib/app/first_frame.h"
#include "lib/ui/app_look.h"
#include "tests/lib/app/init_fixture.h"
#include "tests/support/quick_view.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

// Drives the real root view in an offscreen window and reads the result back from QML items found
// by object name. A test first sets the preferences and the fake services, then calls showRootView
// (or runRootApp itself when it has to watch the first frame), and polls with pumpUntil, because
// the stages run on while events are processed. Clicks go through the window as mouse events, so
// layout and scrolling take part. The root state comes from runRootApp here and the fixture's
// rootState stays empty, so router(), dialogs() and context() must not be called in these tests.
class InitScreenViewTest : public InitStagesFixture {
 protected:
  // Qt takes the graphics API only before the first window exists, so it is set for the suite,
  // ahead of the fixture that owns the window. Software rendering needs no GPU.
  static void SetUpTestSuite() { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); }

  // The root view with the init screen; its stages start after the first frame.
  void showRootView() {
    AppEnvironment::installAppLook();
    runRootApp();
    // Set before the window is shown, so the setting holds from the first frame on.
    app.engine().rootItem()->setProperty("transitions", false);
    app.window().show();
  }
  // Hidden items are skipped by this lookup; code that needs one calls findItem with false.
  QQuickItem* find(const QString& name) { return findItem(app.engine().rootItem(), name); }
  bool waitForItem(const QString& name, int timeoutMs = 5000) {
    return pumpUntil([&] { return find(name) != nullptr; }, timeoutMs);
  }
  // A missing item reads as an empty text, so a poll may start before the item exists.
  QString textOf(const QString& name) {
    QQuickItem* item = find(name);
    return item ? item->property("text").toString() : QString();
  }
  void screenshot(const QString& name) {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    // This is real time, unlike the fixture's virtual clock: rendering runs on the former.
    QTest::qWait(250);  // the bar's animation settles
    const QImage image = app.window().grabWindow();
    const QString folder = QStringLiteral(MORVALEQ_BINARY_DIR "/screenshots");
    QDir().mkpath(folder);
    EXPECT_TRUE(image.save(folder + "/" + name + ".png"));
  }
  // Scrolls the view that holds the item to its end.
  static void scrollToEnd(QQuickItem* item) {
    // Climbs from the item to the nearest flickable and stops there; a null item or one outside a
    // flickable changes nothing.
    for (QQuickItem* parent = item ? item->parentItem() : nullptr; parent; parent = parent->parentItem())
      if (parent->inherits("QQuickFlickable")) {
        // Content 900 high in a view of 600 scrolls to 300; content of 400 would give -200, which
        // the clamp below turns into 0.
        const qreal end = parent->property("contentHeight").toReal() - parent->height();
        parent->setProperty("contentY", std::max<qreal>(0, end));
        return;
      }
  }
  // A failed assertion leaves only this method, and the calling test runs on.
  void click(QQuickItem* item) {
    ASSERT_NE(item, nullptr);
    scrollToEnd(item);
    // The new scroll position has to reach the items first, or the centre computed below would be
    // the old one.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    QTest::mouseClick(&app.window(), Qt::LeftButton, {},
                      item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
  }
};

}  // namespace

TEST_F(InitScreenViewTest, TheStagesStartAfterTheFirstFrameAndTheBarFollowsThem) {
  setPreference("privacyPolicyAgreed", true);
  signIn();
  // The open gate holds the order request back, which freezes the bar at the fourth of six steps:
  // 4/6 is 67%.
  orders->gate.emplace();
  showRootView();
  ASSERT_TRUE(waitForItem("initScreen"));
  ASSERT_TRUE(pumpUntil([&] { return textOf("initProgressText") == "67%"; }))
      << textOf("initProgressText").toStdString();
  EXPECT_GE(app.logIndex("App Init"), 0);
  EXPECT_LT(app.logIndex("App Init"), app.logIndex("Check user status"));
  ASSERT_NE(find("initLogo"), nullptr);
  EXPECT_EQ(find("initLogo")->property("source").toUrl(),
            QUrl("qrc:/assets/images/alias/morvaleq/logo_en.png"));
  EXPECT_EQ(find("initErrorText"), nullptr);
  QQuickItem* bar = find("initProgressBar");
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->height(), 18);
  // The bar keeps 50 free on each side of a window 420 wide, which leaves 320.
  EXPECT_EQ(bar->width(), 420 - 2 * 50);
  screenshot("init_screen");

  orders->gate->complete();
  ASSERT_TRUE(waitForItem("homeScreen"));
  EXPECT_EQ(find("initScreen"), nullptr);
}

TEST_F(InitScreenViewTest, ThePicturesTheFirstFrameDoesNotShowAreAskedForOnceItIsDrawn) {
  setPreference("privacyPolicyAgreed", true);
  signIn();
  orders->gate.emplace();
  AppEnvironment::installAppLook();
  // As the application starts: the window is shown before the root view.
  app.window().show();
  // Empty until the first frame with the init screen, so "not drawn yet" differs from "drawn with
  // empty sources".
  std::optional<QStringList> atFirstFrame;
  // Context of the connection: it is destroyed before the locals the lambda refers to, which cuts
  // the connection in time.
  const QObject whileHere;
  // The direct connection reads the sources inside the signal itself; a queued one would run
  // later, when they may already be set.
  QObject::connect(
      &app.window(), &QQuickWindow::frameSwapped, &whileHere,
      [&] {
        // Frames drawn before the init screen exists do not count, nor does a second one with it.
        if (atFirstFrame || !find("initScreen")) return;
        atFirstFrame.emplace();
        for (const char* name : {"initLogo", "initLoadingImage"})  // hidden while empty
          atFirstFrame->append(findItem(app.engine().rootItem(), name, false)->property("source").toString());
      },
      Qt::DirectConnection);
  runRootApp();
  ASSERT_TRUE(pumpUntil([&] { return atFirstFrame.has_value(); }));
  EXPECT_EQ(*atFirstFrame, QStringList({"", ""}));
  // Status 1 is Image.Ready.
  ASSERT_TRUE(pumpUntil([&] { return find("initLoadingImage")->property("status").toInt() == 1; }));
  EXPECT_EQ(find("initLogo")->property("source").toUrl(),
            QUrl("qrc:/assets/images/alias/morvaleq/logo_en.png"));
}

struct BackgroundCase {
  const char* name;
  QSize resizedAfterPreload;  // empty: the window keeps the size the preload saw
};

class FirstFrameBackgroundTest : public InitScreenViewTest, public ::testing::WithParamInterface<BackgroundCase> {};

TEST_P(FirstFrameBackgroundTest, TheFirstFrameDrawsTheBackground) {
  // The size comes before the preload, which decodes the picture for the window as it is then.
  app.window().resize(420, 720);
  preloadFirstFrame();
  // A default QSize is -1 by -1 and counts as empty, so the first case keeps 420 by 720.
  if (!GetParam().resizedAfterPreload.isEmpty()) app.window().resize(GetParam().resizedAfterPreload);
  std::optional<int> atFirstFrame;  // the picture's status then
  const QObject whileHere;
  QObject::connect(
      &app.window(), &QQuickWindow::frameSwapped, &whileHere,
      [&] {
        QQuickItem* page = find("initScreen");
        QQuickItem* background = page ? findItem(page, "pageBackgroundImage") : nullptr;
        if (!atFirstFrame && background) atFirstFrame = background->property("status").toInt();
      },
      Qt::DirectConnection);
  showRootView();
  ASSERT_TRUE(pumpUntil([&] { return atFirstFrame.has_value(); }));
  EXPECT_EQ(*atFirstFrame, 1) << "ready";
  EXPECT_EQ(findItem(find("initScreen"), "pageBackgroundImage")->property("source").toUrl(), initScreenBackground());
  releaseFirstFramePreload();
  // Once released, the preload has left no item of its own in the window.
  EXPECT_EQ(app.window().contentItem()->childItems(), QList<QQuickItem*>{app.engine().rootItem()});
}

INSTANTIATE_TEST_SUITE_P(, FirstFrameBackgroundTest,
                         ::testing::Values(BackgroundCase{"AtTheSizeDecodedAhead", {}},
                                           BackgroundCase{"InAWindowResizedAfterThePreload", {500, 800}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The background is 840 by 1440 pixels: a cropping fill decodes it to cover
// what is asked, whether the request takes the decode made ahead or not.
TEST_F(InitScreenViewTest, TheFirstFramesPicturesAreDecodedToCoverTheAskedSize) {
  app.window().resize(420, 720);
  preloadFirstFrame();
  // The engine hands out the provider's base class, which has no requestImage.
  auto* pictures = dynamic_cast<QQuickImageProvider*>(app.engine().qmlEngine().imageProvider("firstframe"));
  ASSERT_NE(pictures, nullptr);
  const QUrl background = initScreenBackground();
  ASSERT_EQ(background.host(), "firstframe");
  // Drops the leading slash, as provider ids come without it: "/a/b.jpg" becomes "a/b.jpg".
  const QString path = background.path().mid(1);
  // The larger of the two scales wins. For 500 by 800 they are 500/840 = 0.595 and 800/1440 =
  // 0.556, so the width fits and the height is 1440 * 0.595 = 857. A height of 0 leaves the width
  // to decide: 1440 * 1440/840 = 2469. No asked size gives the full picture.
  const struct {
    QString path;
    QSize asked;
    QSize decoded;  // 0 by 0: none
  } cases[] = {
      {path, {420, 720}, {420, 720}},  // the one decoded ahead
      {path, {420, 720}, {420, 720}},  // again, once the decode ahead is taken
      {path, {500, 800}, {500, 857}},
      {path, {1440, 0}, {1440, 2469}},
      {path, {}, {840, 1440}},
      {"assets/images/none.jpg", {420, 720}, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.toStdString() + " asked at " + std::to_string(c.asked.width()) + "x" +
                 std::to_string(c.asked.height()));
    // Starts as -1 by -1, so the provider has to write it even for the missing picture, where 0 by
    // 0 is expected.
    QSize size;
    const QImage image = pictures->requestImage(c.path, &size, c.asked);
    EXPECT_EQ(image.size(), c.decoded);
    EXPECT_EQ(size, c.decoded);
  }
  releaseFirstFramePreload();
}

TEST_F(InitScreenViewTest, ThePolicyDialogShowsThePolicyAndItsAgreeButtonGoesHome) {
  showRootView();
  ASSERT_TRUE(waitForItem("confirmDialog"));
  EXPECT_EQ(textOf("confirmTitle"), "Privacy policy");
  EXPECT_NE(find("htmlText"), nullptr) << "the policy is HTML";
  EXPECT_EQ(find("cancelButton"), nullptr);
  // Consent is asked after the last step, so the bar is already full behind the dialog.
  EXPECT_EQ(textOf("initProgressText"), "100%");
  screenshot("privacy_dialog");

  click(find("confirmButton"));
  ASSERT_TRUE(waitForItem("homeScreen"));
  EXPECT_EQ(storedPreferences().value("privacyPolicyAgreed"), QVariant(true));
}

TEST_F(InitScreenViewTest, AFailedRequestShowsItsErrorUnderTheLogo) {
  setPreference("privacyPolicyAgreed", true);
  signIn();
  orders->failure = QStringLiteral("The orders could not be read.");
  showRootView();
  ASSERT_TRUE(waitForItem("initErrorText"));
  EXPECT_EQ(textOf("initErrorText"), "The orders could not be read.");
  screenshot("init_screen_error");  // also lets the layout settle
  // Scene coordinates make items under different parents comparable.
  const auto top = [this](const char* name) { return find(name)->mapToScene(QPointF(0, 0)).y(); };
  EXPECT_GT(top("initErrorText"), top("initLogo") + 153);
  EXPECT_LT(top("initErrorText"), top("initProgressBar"));
}
