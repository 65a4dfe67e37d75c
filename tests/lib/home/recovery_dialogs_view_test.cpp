// The dialogs of a server that cannot be reached, in the root view: the
// unreachable-hosts summary with one line per failure, and the repair
// dialog that the "repairNetwork" route asks with. Screenshots go to
// build/.../screenshots.
#include <gtest/gtest.h>

#include "lib/home/host_recheck.h"
#include "lib/ui/dialog_service.h"
#include "lib/ui/navigation.h"
#include "platform/core/async.h"
#include "tests/lib/menus/page_view_fixture.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

// The constructor starts the root view before a test body runs, because context() dereferences the
// navigator key's current context.
class RecoveryDialogsView : public PageViewTest {
 protected:
  RecoveryDialogsView() { startRootView(); }
  DialogService& dialogs() { return *context().dialogs; }
  // Shows the dialog without waiting; the flag turns true when it has closed.
  std::shared_ptr<bool> show(QList<ordered_json> summary) {
    // The flag is held by shared_ptr in both the coroutine and the test, so it stays valid
    // whichever of them finishes first.
    auto closed = std::make_shared<bool>(false);
    // The lambda captures nothing and takes its state as parameters. Parameters are kept in the
    // coroutine frame, while captures would live in the temporary closure, which is gone by the
    // time the dialog closes and the coroutine resumes.
    spawn([](ScreenContext* on, QList<ordered_json> failures, std::shared_ptr<bool> done) -> QCoro::Task<void> {
      co_await showHostsUnreachableDialog(on, std::move(failures));
      *done = true;
    }(&context(), std::move(summary), closed));
    return closed;
  }
  QStringList shownMessages() {
    QStringList lines;
    // The dialog has one popupMessage item per line, so the whole tree is collected instead of
    // taking a single match from find().
    for (QQuickItem* item : findAll(app.engine().rootItem(), QStringLiteral("popupMessage")))
      lines << item->property("text").toString();
    return lines;
  }
  static QList<QQuickItem*> findAll(QQuickItem* root, const QString& name) {
    QList<QQuickItem*> found;
    if (!root) return found;
    // A parent is added before its children, and children follow childItems() order. That order is
    // what lets the test compare the lines as a sequence.
    if (root->objectName() == name && root->isVisible()) found << root;
    for (QQuickItem* child : root->childItems()) found << findAll(child, name);
    return found;
  }
};

TEST_F(RecoveryDialogsView, TheUnreachableHostsDialogListsEachFailureAndItsButtonCloses) {
  const QList<ordered_json> summary{
      {{"error", {{"code", 7408}, {"message", "Connection timed out (2 of 3 hosts)"}}}},
      {{"error", {{"code", 7400}, {"message", "Connection refused (1 of 3 hosts)"}}}},
  };
  const std::shared_ptr<bool> closed = show(summary);
  settle();
  ASSERT_NE(find("popupDialog"), nullptr);
  EXPECT_EQ(find("popupTitle")->property("text"), localizer().translate("host_get_failed_title"));
  EXPECT_EQ(shownMessages(),
            (QStringList{"Connection timed out (2 of 3 hosts)", "Connection refused (1 of 3 hosts)"}));
  EXPECT_EQ(find("popupCloseIcon"), nullptr);
  screenshot("hosts_unreachable_dialog");

  click("popupButton");
  // The flag turns true only after co_await returns, so this waits for the dialog to finish, not
  // just for the click to be delivered.
  ASSERT_TRUE(pumpUntil([&] { return *closed; }));
  EXPECT_TRUE(dialogs().dialogs().isEmpty());

  // Nothing to report shows nothing.
  const std::shared_ptr<bool> empty = show({});
  // With an empty summary the coroutine must complete without a click; a dialog left waiting for
  // its button would make this time out.
  ASSERT_TRUE(pumpUntil([&] { return *empty; }));
  EXPECT_TRUE(dialogs().dialogs().isEmpty());
}

TEST_F(RecoveryDialogsView, TheRepairRouteAsksFirstAndADeclineRepairsNothing) {
  openRoute(QStringLiteral("repairNetwork"), &context());
  settle();
  ASSERT_NE(find("popupDialog"), nullptr);
  EXPECT_EQ(find("popupTitle")->property("text"),
            localizer().translateFirst({QStringLiteral("repair_network_title"), QStringLiteral("repair_network")}));
  EXPECT_NE(find("popupCloseIcon"), nullptr);
  screenshot("repair_network_dialog");

  // The close icon is the declining answer here, so the route must end without a progress dialog
  // and without the analytics event.
  click("popupCloseIcon");
  settle();
  EXPECT_TRUE(dialogs().dialogs().isEmpty()) << "no progress dialog: the repair did not start";
  EXPECT_FALSE(app.analytics->eventNames().contains("repair_network"));
}

}  // namespace
