// The contact page in the root view: its tiles in rows and columns, the
// notices dialog, and the backup-address dialog whose QR code is saved as an
// image and read back with a QR decoder.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "lib/core/app_config.h"
#include "lib/menus/contact_screen.h"
#include "lib/menus/menu_registry.h"
#include "lib/ui/dialog_service.h"
#include "lib/ui/dialogs.h"
#include "lib/ui/page_notice.h"
#include "lib/ui/qr_code.h"
#include "tests/lib/menus/page_view_fixture.h"
#include "tests/support/qr_decode.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

class ContactViewTest : public PageViewTest {
 protected:
  ContactViewTest() {
    registerContactScreen();
    app.paths->documents = downloads.path();
  }

  void showContact() {
    startRootView();
    open("contact");
  }
  OpenDialog* topDialog() { return context().dialogs->topDialog(); }
  // find() settles the view first, so the position comes from a laid-out frame. A missing item
  // gives (-1, -1) instead of a crash.
  QPointF scenePosition(const QString& name) {
    QQuickItem* item = find(name);
    return item ? item->mapToScene(QPointF(0, 0)) : QPointF(-1, -1);
  }
  // The texts come from the page state's own list, in tile order, so index 2 here is the item
  // named contactTile_2.
  QStringList tileTexts() {
    QStringList texts;
    for (const QVariant& tile : pageState<ContactScreen>()->buildContactItems())
      texts << tile.toMap().value("text").toString();
    return texts;
  }

  // Each test has its own directory, deleted with the fixture, so a saved image cannot satisfy a
  // later test's file check.
  QTemporaryDir downloads;
};

TEST_F(ContactViewTest, TilesFillRowsInTheSameColumns) {
  // Both settings go in before applyMenuConfig() and before the page opens. At this width three
  // tiles fit in a row, so tiles 0 to 2 share a row and tile 3 wraps under tile 0.
  appConfig().remoteConfig.insert("contact_menu_width", QStringLiteral("100"));
  appConfig().remoteConfig.insert(
      "contact_menus", QStringLiteral(R"([{"route": "faq"}, {"route": "notice"}, {"route": "about"},
                                                    {"route": "backupDomain", "color": "0xFFF44336"}])"));
  MenuRegistry::instance().applyMenuConfig();
  showContact();
  ASSERT_NE(find("contactScreen"), nullptr);
  EXPECT_EQ(tileTexts(),
            (QStringList{localizer().translate("menu_faq"), localizer().translate("notice_contact_title"),
                         localizer().translate("menu_about"), localizer().translate("backup_domain")}));
  const QPointF first = scenePosition("contactTile_0");
  const QPointF fourth = scenePosition("contactTile_3");
  EXPECT_DOUBLE_EQ(fourth.x(), first.x());
  EXPECT_GT(fourth.y(), first.y());
  EXPECT_GT(scenePosition("contactTile_2").x(), scenePosition("contactTile_1").x());
  EXPECT_DOUBLE_EQ(scenePosition("contactTile_1").y(), first.y());
  screenshot("contact_page");

  // The page state reads the width again at each call, so no rebuild is needed here. A width of
  // -10 gives a content width of 0, not a negative one, and the tile keeps a width of 30.
  appConfig().remoteConfig.insert("contact_menu_width", QStringLiteral("-10"));
  EXPECT_DOUBLE_EQ(pageState<ContactScreen>()->contentWidth(), 0);
  EXPECT_DOUBLE_EQ(pageState<ContactScreen>()->tileWidth(), 30);

  // Tile 2 is the "about" entry. The depth of 3 counts home, contact and about, so the contact
  // page stays underneath.
  click("contactTile_2");
  EXPECT_EQ(currentRoute(), "about") << "in-app routes push their page";
  EXPECT_EQ(router().depth(), 3);
}

TEST_F(ContactViewTest, TheNoticesDialogRepeatsTheServersNotices) {
  showContact();
  Localizer& text = localizer();
  struct Case {
    const char* home;
    const char* shop;
    QStringList messages;
  };
  // Empty notices are left out: two empty ones give the single no_notice line, an empty home
  // notice leaves only the shop's, and when both are set the home notice comes first.
  for (const Case& c : {Case{"", "", {text.translate("no_notice")}}, Case{"", "Spring sale", {"Spring sale"}},
                        Case{"Maintenance at 2:00", "Spring sale", {"Maintenance at 2:00", "Spring sale"}}}) {
    const auto dialog = buildContactNoticeDialog(text, c.home, c.shop);
    EXPECT_EQ(dialog->messages(), c.messages) << c.home << "/" << c.shop;
    EXPECT_EQ(dialog->title, text.translate("notice_contact_title"));
    EXPECT_FALSE(dialog->messageAlign.has_value());
  }

  // The notice is set after the page is already open, so the tap has to read the configuration at
  // that moment. Only the shop notice is set, hence one message.
  appConfig().remoteConfig.insert("shop_popup", QStringLiteral("Spring sale"));
  click("contactTile_0");
  ASSERT_NE(topDialog(), nullptr);
  EXPECT_EQ(topDialog()->model().value("messages").toList().size(), 1);
  EXPECT_TRUE(app.analytics->eventNames().contains("show_all_notices"));
}

TEST_F(ContactViewTest, TheBackupAddressIsSavedAsAQrImageThatReadsBackAsTheAddress) {
  showContact();
  // The tile's index is looked up by route, because the contact menu's length and positions depend
  // on which of its links are kept.
  const QStringList routes = [] {
    QStringList found;
    for (const QVariant& item : MenuRegistry::instance().contactMenu())
      found << item.toMap().value("route").toString();
    return found;
  }();
  const qsizetype backup = routes.indexOf("backupDomain");
  // indexOf() gives -1 for a missing route, which would otherwise produce the tile name
  // contactTile_-1.
  ASSERT_GE(backup, 0);
  click(QStringLiteral("contactTile_%1").arg(backup));
  ASSERT_NE(find("backupDomainPanel"), nullptr);
  // The panel shows either the code or the address as text, so a valid code goes with a missing
  // text item.
  EXPECT_TRUE(find("backupQrCode")->property("valid").toBool());
  EXPECT_EQ(find("backupAddressText"), nullptr);
  screenshot("backup_domain_dialog");

  click("backupSaveButton");
  const QString path = downloads.filePath(BackupDomainPanel::kFileName);
  // The capture renders the panel at its next frame.
  ASSERT_TRUE(pumpUntil([&] { return QFile::exists(path) && topDialog() == nullptr; }));
  // Decoding the file from disk checks the saved picture itself, not just the text that was handed
  // to the encoder.
  EXPECT_EQ(decodeQrCodes(QImage(path)), QStringList{backupDomainAddress()});
  EXPECT_EQ(topDialog(), nullptr) << "the dialog closes once the file is written";
  EXPECT_EQ(
      PageNotice::instance().text(),
      localizer().translate("backup_domain_qr_saved", {.args = {{"file", BackupDomainPanel::kFileName}}}));
  EXPECT_TRUE(app.analytics->eventNames().contains("save_backup_domain"));

  // A configured address, saved again under the same name.
  appConfig().remoteConfig.insert("backup_domain", QStringLiteral("https://backup.example/mirror?from=app"));
  click(QStringLiteral("contactTile_%1").arg(backup));
  click("backupSaveButton");
  // The file from the first save still exists, so its presence proves nothing now; the closing of
  // the dialog is the sign that the second save has finished.
  ASSERT_TRUE(pumpUntil([&] { return topDialog() == nullptr; })) << "the second save is written";
  EXPECT_EQ(decodeQrCodes(QImage(path)), QStringList{"https://backup.example/mirror?from=app"});
  // A single entry shows that the second save replaced the first image and left no numbered copy
  // or temporary file beside it.
  EXPECT_EQ(QDir(downloads.path()).entryList(QDir::Files), QStringList{BackupDomainPanel::kFileName});
}

TEST_F(ContactViewTest, NothingIsSavedWithoutAnAreaOnScreen) {
  showContact();
  // This panel is built directly and never shown in a dialog, so there is no item on screen to
  // capture. The tap must then write no file and give no notice.
  BackupDomainPanel panel(&context());
  panel.onSaveBackupQrTap();
  settle();
  EXPECT_FALSE(QFile::exists(downloads.filePath(BackupDomainPanel::kFileName)));
  EXPECT_EQ(PageNotice::instance().text(), "");
  // An image that could not be loaded is a null QImage, and it decodes to an empty list; a missing
  // file therefore cannot pass the comparisons with an address.
  EXPECT_EQ(decodeQrCodes(QImage()), QStringList{});

  // An address too long for any QR code shows as text.
  EXPECT_FALSE(encodeQrCode(QString(8000, QLatin1Char('a'))).has_value());
  // Empty text gives no code either, so callers have to handle nullopt at both ends of the length
  // range.
  EXPECT_FALSE(encodeQrCode(QString()).has_value());
  EXPECT_TRUE(encodeQrCode(backupDomainAddress()).has_value());
}

}  // namespace
