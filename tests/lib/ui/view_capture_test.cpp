// Captures of a marked view as PNG pictures, the files they are written to
// (never through a planted link, never into a folder someone else owns), and
// the notice at the foot of the page that confirms a save.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QFile>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include "lib/core/app_values.h"
#include "lib/ui/dialog_service.h"
#include "lib/ui/page_notice.h"
#include "lib/ui/root_navigator.h"
#include "lib/ui/view_capture.h"
#include "tests/support/app_state_fixture.h"
#include "tests/support/file_bytes.h"
#include "tests/support/wait.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

// Points the app's folders at temporary directories, so that saves land where the tests can look
// at them. The fixture owns the marked item: its destructor deletes it before the QML engine and
// the keys go, and a test that deletes the item itself must set the pointer to null.
class ViewCaptureTest : public AppStateTest {
 protected:
  static void SetUpTestSuite() { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); }

  ViewCaptureTest() {
    app.paths->downloads = downloads.path();
    app.paths->temporary = temporary.path();
    appValues().appBundleId = QStringLiteral("com.morvaleq.mac");
  }
  ~ViewCaptureTest() override { delete item; }

  // A red box of 40 by 30 at (10, 20), marked with the key, in a shown window.
  void showMarkedBox() {
    QQmlComponent component(&qml);
    component.setData("import QtQuick\nRectangle { x: 10; y: 20; width: 40; height: 30; color: '#FF0000' }", {});
    item = qobject_cast<QQuickItem*>(component.create());
    ASSERT_NE(item, nullptr) << component.errorString().toStdString();
    // Only the visual parent is set; ownership stays with the fixture.
    item->setParentItem(app.window().contentItem());
    app.window().show();
    VirtualClock::drainEvents();
    key.setTarget(item);
  }
  // Builds the path without creating the folder, so a test can put a link or a directory of its
  // own there first.
  QString bundleFolder() { return temporary.path() + "/" + appBundleId(); }

  QTemporaryDir downloads, temporary, elsewhere;
  QQmlEngine qml;
  QQuickItem* item = nullptr;
  CaptureKey key, unmarked;
};

TEST_F(ViewCaptureTest, AMarkedViewOnScreenIsCapturedAtItsSize) {
  showMarkedBox();
  const std::optional<QByteArray> png = waitTask(captureViewPng(&key));
  ASSERT_TRUE(png.has_value());
  const QImage image = QImage::fromData(*png, "PNG");
  EXPECT_EQ(image.size() / image.devicePixelRatio(), QSize(40, 30));
  // The box stands at (10, 20) in the window, so red at (5, 5) also shows that the picture starts
  // at the item's own corner and not at the window's.
  EXPECT_EQ(QColor(image.pixel(5, 5)), QColor(Qt::red));

  // There is no picture in three cases: a key without a target, a hidden item, and an item that
  // was deleted while the key still referred to it.
  EXPECT_FALSE(waitTask(captureViewPng(&unmarked)).has_value());
  item->setVisible(false);
  EXPECT_FALSE(waitTask(captureViewPng(&key)).has_value());
  item->setVisible(true);
  delete item;
  item = nullptr;
  EXPECT_FALSE(waitTask(captureViewPng(&key)).has_value()) << "the item is gone";
}

TEST_F(ViewCaptureTest, AViewCoveredOnScreenIsCapturedAsItself) {
  showMarkedBox();
  QQmlComponent component(&qml);
  component.setData("import QtQuick\nRectangle { x: 0; y: 0; width: 100; height: 100; color: '#0000FF' }", {});
  std::unique_ptr<QQuickItem> cover(qobject_cast<QQuickItem*>(component.create()));
  ASSERT_NE(cover, nullptr) << component.errorString().toStdString();
  // The cover is added after the box and so is drawn over it, spanning the box's whole area. A
  // cut-out of the window would be blue there.
  cover->setParentItem(app.window().contentItem());
  VirtualClock::drainEvents();
  const std::optional<QByteArray> png = waitTask(captureViewPng(&key));
  ASSERT_TRUE(png.has_value());
  const QImage image = QImage::fromData(*png, "PNG");
  EXPECT_EQ(image.size() / image.devicePixelRatio(), QSize(40, 30));
  EXPECT_EQ(QColor(image.pixel(5, 5)), QColor(Qt::red)) << "a dialog over the view is not in its picture";
}

TEST_F(ViewCaptureTest, ASaveWritesTheDownloadsFileClosesTheTopDialogAndConfirms) {
  ScreenContext& context = attachContext();
  DialogService dialogs([&context] { return context.localizer.get(); });
  // The service is local to this test, so the context must let go of it again before the test
  // ends.
  context.dialogs = &dialogs;
  showMarkedBox();
  dialogs.open(std::make_shared<PopupDialog>());
  waitTask(saveCapturedImage(&context, &key, "picture.png", "Saved"));
  const QByteArray saved = fileBytes(downloads.path() + "/picture.png");
  EXPECT_FALSE(QImage::fromData(saved, "PNG").isNull());
  EXPECT_TRUE(dialogs.dialogs().isEmpty());
  EXPECT_EQ(PageNotice::instance().text(), "Saved");
  // Tests both sides of the limit: the notice is still there one millisecond before kShownMs and
  // gone exactly at it.
  clock->advance(PageNotice::kShownMs - 1);
  EXPECT_EQ(PageNotice::instance().text(), "Saved");
  clock->advance(1);
  EXPECT_EQ(PageNotice::instance().text(), "");

  // Without a picture nothing is written and the dialog stays.
  dialogs.open(std::make_shared<PopupDialog>());
  // The unmarked key yields no picture, so the save has to end before it touches the file or the
  // dialog.
  waitTask(saveCapturedImage(&context, &unmarked, "other.png", "Saved"));
  EXPECT_FALSE(QFile::exists(downloads.path() + "/other.png"));
  EXPECT_EQ(dialogs.dialogs().size(), 1);
  dialogs.closeAll();
  context.dialogs = nullptr;
}

TEST_F(ViewCaptureTest, WithoutDownloadsThePictureGoesToTheAppsOwnPrivateFolder) {
  app.paths->noDownloads = true;
  showMarkedBox();
  // A null context is allowed: the picture is still written, with no dialog service at hand to
  // close anything.
  waitTask(saveCapturedImage(nullptr, &key, "picture.png", ""));
  EXPECT_FALSE(fileBytes(bundleFolder() + "/picture.png").isEmpty());
  struct stat status {};
  ASSERT_EQ(::stat(QFile::encodeName(bundleFolder()).constData(), &status), 0);
  // The mask drops the file type bits from st_mode; what remains must give access to the owner
  // alone.
  EXPECT_EQ(status.st_mode & 0777, 0700u);
}

TEST_F(ViewCaptureTest, ALinkPlantedAtTheFilesPathIsReplacedNotFollowed) {
  const QString target = elsewhere.path() + "/victim";
  {
    // The inner scope closes the file, so its content is on disk before the link to it is made and
    // read back.
    QFile victim(target);
    ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
    victim.write("keep");
  }
  const QString path = downloads.path() + "/picture.png";
  ASSERT_TRUE(QFile::link(target, path));
  writeFileWithoutFollowingLinks(path, "new bytes");
  // The link itself gave way to a plain file: its target keeps the old bytes, and the new ones are
  // found at the path.
  EXPECT_EQ(fileBytes(target), "keep");
  EXPECT_FALSE(QFileInfo(path).isSymLink());
  EXPECT_EQ(fileBytes(path), "new bytes");
  // A second save overwrites the first.
  writeFileWithoutFollowingLinks(path, "newer");
  EXPECT_EQ(fileBytes(path), "newer");
}

TEST_F(ViewCaptureTest, TheAppsTemporaryFolderIsRefusedWhenItIsALinkOrOpenToOthers) {
  ASSERT_TRUE(QFile::link(elsewhere.path(), bundleFolder()));
  EXPECT_THROW(waitTask(appTemporaryFolder()), std::runtime_error);
  // Removes the link and not the folder it points to, which frees the path for mkdir.
  ASSERT_TRUE(QFile::remove(bundleFolder()));

  ASSERT_EQ(::mkdir(QFile::encodeName(bundleFolder()).constData(), 0777), 0);
  // mkdir's mode is reduced by the process's umask, for example 0777 to 0755 under 022, so chmod
  // sets the open mode exactly.
  ASSERT_EQ(::chmod(QFile::encodeName(bundleFolder()).constData(), 0777), 0);
  EXPECT_THROW(waitTask(appTemporaryFolder()), std::runtime_error);
  // Only the mode changes between the refusal and the success, so the mode was the cause.
  ASSERT_EQ(::chmod(QFile::encodeName(bundleFolder()).constData(), 0700), 0);
  EXPECT_EQ(waitTask(appTemporaryFolder()), bundleFolder());

  // The id becomes part of the path, and this one would lead out of the temporary folder, so it
  // must be refused.
  appValues().appBundleId = QStringLiteral("../escape");
  EXPECT_THROW(waitTask(appTemporaryFolder()), std::runtime_error);
}

}  // namespace
