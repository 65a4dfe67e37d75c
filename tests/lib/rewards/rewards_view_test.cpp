// The share, refer and points history pages in the root view offscreen,
// against the stand-in: what they show, the QR picture that the share
// actions save and share, and screenshots under build/.../screenshots.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QImage>
#include <QQuickItem>
#include <QTemporaryDir>

#include "lib/app/deep_links.h"
#include "lib/app/root_app.h"
#include "lib/app/startup.h"
#include "lib/core/app_values.h"
#include "lib/ui/page_notice.h"
#include "lib/ui/qr_code.h"
#include "lib/ui/view_capture.h"
#include "tests/lib/rewards/rewards_fixture.h"
#include "tests/support/file_bytes.h"
#include "tests/support/quick_view.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

// The white box that holds the code, in a picture that shows the page around
// it: from the first row with a long white run, down as far as the run's left
// end stays white.
QRect whiteBoxOf(const QImage& image) {
  // The limit lies a little below 255, so slightly off-white pixels still count as the box.
  const auto white = [&](int x, int y) { return qGray(image.pixel(x, y)) > 240; };
  for (int y = 0; y < image.height(); ++y) {
    int run = 0;
    for (int x = 0; x < image.width(); ++x) {
      run = white(x, y) ? run + 1 : 0;
      // Shorter runs, such as gaps between letters, are passed over; only 100 white pixels in a
      // row count as the box.
      if (run < 100) continue;
      // If the run reaches 100 at x = 149, it began at 149 - 100 + 1 = 50.
      const int left = x - run + 1;
      int right = x;
      while (right + 1 < image.width() && white(right + 1, y)) ++right;
      // Walks down the left edge, which lies in the white margin beside the code, so no dark
      // module ends the walk early.
      int bottom = y;
      while (bottom + 1 < image.height() && white(left, bottom + 1)) ++bottom;
      return QRect(QPoint(left, y), QPoint(right, bottom));
    }
  }
  // An empty rectangle means that no box was found; the caller tests for it.
  return {};
}

// Whether the picture's white box shows exactly the modules of the text's QR
// code: the dark area's bounds hold the grid, and each module's centre has its colour.
bool showsQrCodeOf(const QImage& picture, const QString& text) {
  const std::optional<QrMatrix> modules = encodeQrCode(text);
  if (!modules || picture.isNull()) return false;
  const QImage whole = picture.convertToFormat(QImage::Format_RGB32);
  const QRect box = whiteBoxOf(whole);
  if (box.isEmpty()) return false;
  const QImage image = whole.copy(box);
  // The bounds start inside out, so the first dark pixel sets all four. If there is none, right
  // stays at -1, which is tested below.
  int left = image.width(), top = image.height(), right = -1, bottom = -1;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qGray(image.pixel(x, y)) < 128) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  if (right < 0) return false;
  // The module size is kept as a fraction, since the picture need not be a whole multiple of the
  // grid. For example, 132 dark pixels across 33 modules give 4.0 pixels each.
  const int count = modules->width;
  // The finder patterns put dark modules in the first and last rows and columns.
  const double module = double(right - left + 1) / count;
  for (int y = 0; y < count; ++y)
    for (int x = 0; x < count; ++x) {
      // Reads the centre of each module, away from blended edges. At 4.0 pixels per module, column
      // 2 is read at left + int(2.5 * 4.0) = left + 10.
      const QRgb pixel = image.pixel(left + int((x + 0.5) * module), top + int((y + 0.5) * module));
      if ((qGray(pixel) < 128) != modules->isDark(x, y)) return false;
    }
  return true;
}

class RewardsViewTest : public RewardsTest {
 protected:
  // Qt wants the graphics API chosen before the first window sets up its scene graph, hence once
  // for the suite and not in SetUp(). The software renderer needs no GPU.
  static void SetUpTestSuite() { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); }

  void SetUp() override {
    // The base class comes first, because it makes the services that the factories below hand out.
    // Paths and factories in turn have to be in place before runRootApp().
    RewardsTest::SetUp();
    app.paths->downloads = downloads.path();
    app.paths->temporary = temporary.path();
    resetNavigationState();
    AppEnvironment::installAppLook();
    stateHolderFactories().userService = [this] { return users; };
    stateHolderFactories().orderService = [this] { return orders; };
    stateHolderFactories().storeService = [this] { return store; };
    runRootApp();
    // Without transitions a page stands in its final place at once, so clicks and screenshots do
    // not meet it half way.
    app.engine().rootItem()->setProperty("transitions", false);
    app.window().resize(420, 900);
    app.window().show();
    settle();
  }
  void TearDown() override {
    // The factories capture this fixture, so they are replaced before it goes away; a later test
    // would otherwise call into a destroyed object.
    stateHolderFactories() = StateHolderFactories();
    resetNavigationState();
    RewardsTest::TearDown();
  }

  Navigator& rootRouter() { return *rootNavigatorKey().currentContext()->router; }
  DialogService& dialogs() { return *rootNavigatorKey().currentContext()->dialogs; }
  // Settles the views first, so an item that the last action brought up can be found. The result
  // is null if there is no such item, which some tests rely on.
  QQuickItem* find(const QString& name) {
    settleViews();
    return findItem(app.engine().rootItem(), name);
  }
  void open(const char* route) {
    rootRouter().pushNamed(QString::fromLatin1(route));
    settleViews();
  }
  void click(QQuickItem* item) { clickItem(app.window(), item); }
  void clickTile(const QString& action) {
    QQuickItem* root = app.engine().rootItem();
    // All tiles share one object name, so the action property tells them apart. The search goes
    // depth first and returns the first match; std::function is what lets the lambda call itself.
    std::function<QQuickItem*(QQuickItem*)> search = [&](QQuickItem* item) -> QQuickItem* {
      if (item->objectName() == QLatin1String("shareActionTile") && item->property("action") == action) return item;
      for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = search(child)) return found;
      return nullptr;
    };
    settleViews();
    click(search(root));
  }
  void screenshot(const QString& name) { saveScreenshot(app.window(), name); }
  // Has to agree with the referral_link set in the fixture and the demo account's code, joined by
  // "&u=" because the link already has a query.
  QString link() { return QStringLiteral("https://morvaleq.example/invite?src=app&u=10001"); }

  QTemporaryDir downloads, temporary, elsewhere;
};

TEST_F(RewardsViewTest, TheSharePageShowsTheCodeTheBalanceAndThePlans) {
  signInDemo();
  open("share");
  ASSERT_NE(find("shareScreen"), nullptr);
  EXPECT_EQ(find("shareReferralCode")->property("text"), "10001");
  EXPECT_EQ(find("shareQrCode")->property("text"), link());
  EXPECT_EQ(find("pointsBalance")->property("text"), "125") << "a score of 1250";
  EXPECT_NE(find("redeemButton"), nullptr);
  screenshot("share_page");

  click(find("shareButton"));
  ASSERT_NE(find("shareActions"), nullptr);
  screenshot("share_actions");
}

TEST_F(RewardsViewTest, TheSavedPictureIsTheQrCodeOfTheReferralLinkAndASecondSaveOverwritesIt) {
  signInDemo();
  open("share");
  click(find("shareButton"));
  clickTile("saveQrCode");
  const QString saved = downloads.path() + "/" + kReferralQrFileName;
  // The picture is written after the click returns, so the test waits for the file.
  ASSERT_TRUE(pumpUntil([&] { return QFile::exists(saved); }));
  EXPECT_TRUE(showsQrCodeOf(QImage::fromData(fileBytes(saved), "PNG"), link()));
  EXPECT_TRUE(pumpUntil([&] { return dialogs().dialogs().isEmpty(); })) << "the save closes the dialog";
  EXPECT_EQ(PageNotice::instance().text(), text("qr_code_saved", {{"file", kReferralQrFileName}}));
  ASSERT_TRUE(find("pageNoticeBar")->isVisible());
  screenshot("share_qr_saved");

  // Cuts the saved file to 3 bytes. A second save writes the same picture, so only the growth of
  // the file shows that it was written again.
  QFile::resize(saved, 3);
  click(find("shareButton"));
  clickTile("saveQrCode");
  EXPECT_TRUE(pumpUntil([&] { return QFileInfo(saved).size() > 3; }));
  EXPECT_EQ(eventsNamed("share"), (QList<QVariantMap>{{{"method", "qrcode_save"}}, {{"method", "qrcode_save"}}}));
}

TEST_F(RewardsViewTest, WithoutDownloadsALinkPlantedAtTheFallbackPathIsNotFollowed) {
  // With no downloads folder the picture goes to a folder named after the bundle id under the
  // temporary path. The test makes that folder itself, so that the link can be there beforehand.
  app.paths->noDownloads = true;
  const QString folder = temporary.path() + "/" + appBundleId();
  ASSERT_EQ(::mkdir(QFile::encodeName(folder).constData(), 0700), 0);
  const QString target = elsewhere.path() + "/victim";
  {
    QFile victim(target);
    ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
    victim.write("keep");
  }
  ASSERT_TRUE(QFile::link(target, folder + "/" + kReferralQrFileName));
  signInDemo();
  open("share");
  click(find("shareButton"));
  clickTile("saveQrCode");
  const QString saved = folder + "/" + kReferralQrFileName;
  // The link check matters: size() follows a link, so the 4 bytes of "keep" would satisfy the size
  // test before anything was saved.
  ASSERT_TRUE(pumpUntil([&] { return !QFileInfo(saved).isSymLink() && QFileInfo(saved).size() > 0; }));
  EXPECT_TRUE(showsQrCodeOf(QImage::fromData(fileBytes(saved), "PNG"), link()));
  // The save replaced the link itself; the file it pointed to still has its old content.
  EXPECT_EQ(fileBytes(target), "keep");
}

TEST_F(RewardsViewTest, SharingThePictureHandsTheFileToTheSheetAndLogsWhenItReturns) {
  // Holds the sheet open, so the state before and after its return can be checked separately.
  app.shareSheet->gate.emplace();
  signInDemo();
  open("share");
  click(find("shareButton"));
  clickTile("shareQrCode");
  ASSERT_TRUE(pumpUntil([&] { return !app.shareSheet->files.isEmpty(); }));
  const auto [path, type] = app.shareSheet->files.first();
  EXPECT_EQ(path, temporary.path() + "/" + appBundleId() + "/" + kReferralQrFileName);
  EXPECT_EQ(type, "image/png");
  // Reads the bytes the fake sheet recorded when it was given the file, not the file on disk.
  EXPECT_TRUE(showsQrCodeOf(QImage::fromData(app.shareSheet->fileBytes.first(), "PNG"), link()));
  // Unlike sharing the link, sharing the picture closes the dialog while the sheet is still open,
  // and its event comes only after the sheet has returned.
  EXPECT_TRUE(dialogs().dialogs().isEmpty());
  EXPECT_TRUE(eventsNamed("share").isEmpty()) << "not before the sheet returns";
  app.shareSheet->gate->complete();
  settleViews();
  EXPECT_EQ(eventsNamed("share"), (QList<QVariantMap>{{{"method", "qrcode"}}}));
}

TEST_F(RewardsViewTest, TheReferPageShowsTheLinkAndCopiesIt) {
  // Set before the page opens, which needs this entry to show a code and a link at all.
  appConfig().remoteConfig.insert("computer_refer_mobile", QStringLiteral("https://morvaleq.example/mobile"));
  open("refer");
  ASSERT_NE(find("referScreen"), nullptr);
  EXPECT_EQ(find("referQrCode")->property("text"), "https://morvaleq.example/mobile");
  EXPECT_EQ(find("referLinkField")->property("text"), "https://morvaleq.example/mobile");
  screenshot("refer_page");
  click(find("referCopyButton"));
  EXPECT_EQ(app.clipboard->text, "https://morvaleq.example/mobile");
  // The notice gets an empty name for what was copied, whereas the share dialog names the code or
  // the link.
  EXPECT_EQ(PageNotice::instance().text(), text("clipboard_copied", {{"text", ""}}));
}

TEST_F(RewardsViewTest, WithoutItsLinkTheReferPageShowsOnlyTheText) {
  open("refer");
  ASSERT_NE(find("referScreen"), nullptr);
  // The box and the field are absent from the item tree, not merely hidden.
  EXPECT_EQ(find("referQrBox"), nullptr);
  EXPECT_EQ(find("referLinkField"), nullptr);
}

TEST_F(RewardsViewTest, ThePointsHistoryPageListsTheEntries) {
  signInDemo();
  open("shareHistory");
  ASSERT_NE(find("pointsHistoryScreen"), nullptr);
  EXPECT_TRUE(pumpUntil([&] { return findItem(app.engine().rootItem(), "historyRow") != nullptr; }));
  settleViews();
  int rows = 0;
  for (QQuickItem* child : find("historyTable")->childItems())
    if (child->objectName() == QLatin1String("historyRow")) ++rows;
  EXPECT_EQ(rows, 4);
  // The column heads are written alike.
  QStringList heads;
  // The header row is the table's first child, and the heads are its direct children.
  for (QQuickItem* child : find("historyTable")->childItems().first()->childItems())
    if (child->objectName() == QLatin1String("historyHeader")) heads << child->property("text").toString();
  ASSERT_EQ(heads.size(), 3);
  for (const QString& head : heads) EXPECT_TRUE(head.front().isUpper()) << head.toStdString();
  screenshot("points_history");
}

}  // namespace
