// The advertisement views on virtual time: an overlay's display and
// auto-dismiss countdowns with its corner label and closing, the picture
// looked up in the image cache before an overlay shows, a banner's period
// and its hand-back, a new item for the same view, the audience and
// language changes, and taps.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "lib/content/ad_view.h"
#include "lib/ui/overlay_entries.h"
#include "tests/lib/content/content_fixture.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

const QString kFooter = QStringLiteral("home_footer");
const QString kConnect = QStringLiteral("connect");

// Adds a root overlay to the content fixture, so overlays can be shown and inspected without a
// window. Time moves only where a test advances the clock.
class AdViewTest : public ContentTest {
 protected:
  void SetUp() override {
    ContentTest::SetUp();
    // The overlay host is registered after the base set-up and withdrawn before the base
    // tear-down.
    setRootOverlay(&overlay);
  }
  void TearDown() override {
    // The entries are removed while the root overlay and the content fixture are still in place,
    // since a view that goes away gives its region back.
    overlay.clear();
    setRootOverlay(nullptr);
    ContentTest::TearDown();
  }

  // The overlay of the region, shown through showOverlayAd.
  AdView* showOverlay(const QString& region) {
    Running<void> showing(showOverlayAd(region));
    // Showing may pause between look-ups of a picture, so the clock has to move for the task to
    // finish. Ten seconds is the most it gets.
    for (int i = 0; i < 10 && !showing.done(); ++i) clock->advance(1000);
    showing.get();
    return currentOverlay();
  }
  // Pending events are handled first, so an entry that is just being closed is not taken for a
  // shown one. The last entry is the topmost.
  AdView* currentOverlay() {
    VirtualClock::drainEvents();
    const QList<OverlayEntry*> entries = overlay.entries();
    return entries.isEmpty() ? nullptr : qobject_cast<AdView*>(entries.last()->state());
  }
  // The view's corner label after each second.
  QStringList cornerLabels(AdView& view, int seconds) {
    QStringList labels;
    // The view may close and be destroyed during an advance; the guarded pointer then turns null,
    // and the list ends early instead of reading a dead object.
    QPointer<AdView> guard(&view);
    for (int i = 0; i < seconds && guard; ++i) {
      // The label is read before the clock moves, so the first one belongs to second zero.
      labels << guard->cornerText() + (guard->cornerCloseIcon() ? "+x" : "");
      clock->advance(1000);
    }
    return labels;
  }
  // Hands the item to the view directly, without a pick, so a test can choose exactly what the
  // banner shows.
  std::unique_ptr<AdView> banner(const ContentItemPtr& item, const QString& region = kFooter) {
    auto view = std::make_unique<AdView>();
    view->setEntry(ContentEntry{region, item});
    return view;
  }
  int eventCount(const QString& name) { return int(eventNames().count(name)); }

  OverlayEntries overlay;
};

TEST_F(AdViewTest, AnOverlayCountsDownItsDisplayAndAutoDismissTimes) {
  struct Case {
    const char* name;
    int display;
    int dismiss;
    QStringList labels;  // each second from the start
    int closedAfter;     // seconds; -1: stays
  };
  // A time of 0 means no countdown. With display 3 and dismiss 10 the label counts the dismiss
  // time, and the close icon joins it once three seconds have passed, at "7+x". With 5 and 3 the
  // overlay is gone before an icon could appear.
  const Case cases[] = {
      {"closable at once, stays", 0, 0, {"+x", "+x", "+x"}, -1},
      {"dismissed before it can be closed", 5, 3, {"3", "2", "1"}, 3},
      {"closable during the dismiss countdown", 3, 10, {"10", "9", "8", "7+x", "6+x"}, -1},
      {"display only", 2, 0, {"2", "1", "+x", "+x"}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case may have left its overlay on screen and its region taken, so both are
    // cleared before the next item is stored.
    resetContentStore();
    overlay.clear();
    app.analytics->events.clear();
    store(kConnect, {{"title", c.name},
                     {"field_display_time", c.display},
                     {"field_auto_dismiss_time", c.dismiss},
                     {"body", "<p>Hello</p>"}});
    AdView* view = showOverlay(kConnect);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(isContentShowing(kConnect));
    EXPECT_EQ(cornerLabels(*view, int(c.labels.size())), c.labels);
    // Only the sign matters here: reading the three labels has already moved the clock to second
    // 3.
    if (c.closedAfter >= 0) {
      EXPECT_EQ(currentOverlay(), nullptr);
      // The duration is the dismiss time still left, so an overlay that ran out reports 0.
      EXPECT_EQ(lastEvent("ad_dismiss").value("duration"), 0);
    } else {
      EXPECT_EQ(currentOverlay(), view) << "an overlay without auto-dismiss stays";
      EXPECT_EQ(eventCount("ad_dismiss"), 0);
    }
    EXPECT_EQ(eventCount("ad_display"), 1);
  }
}

TEST_F(AdViewTest, TheCloseButtonWorksOnlyOnceTheDisplayTimeIsOver) {
  store(kConnect, {{"title", "T"}, {"field_display_time", 3}, {"field_auto_dismiss_time", 10}});
  AdView* view = showOverlay(kConnect);
  ASSERT_NE(view, nullptr);
  view->closePressed();
  EXPECT_EQ(currentOverlay(), view) << "still counting";
  // Four seconds pass the display time of three but stay within the dismiss time of ten, so only
  // the button can close the overlay.
  clock->advance(4000);
  view->closePressed();
  EXPECT_EQ(currentOverlay(), nullptr);
  const QVariantMap dismissed = lastEvent("ad_dismiss");
  // Ten seconds of dismiss time less the four that have passed.
  EXPECT_EQ(dismissed.value("duration"), 6);
  EXPECT_EQ(dismissed.value("region"), kConnect);
  EXPECT_EQ(dismissed.value("title"), "T");
  EXPECT_FALSE(isContentShowing(kConnect)) << "the region is given back";
  // Goes well past the original dismiss moment, where a timer still running would send a second
  // event.
  clock->advance(10'000);
  EXPECT_EQ(eventCount("ad_dismiss"), 1) << "stopped timers send nothing more";
}

TEST_F(AdViewTest, AnImageOverlayWaitsForItsPictureInTheCache) {
  const QString picture = QStringLiteral("https://cdn.example/connected.png");
  store(kConnect, {{"title", "picture"}, {"field_type", "image"}, {"field_remote_media", toStd(picture)}});
  struct Case {
    const char* attempts;  // nullptr: not configured
    int lookUps;
  };
  // The picture is not cached yet, so every allowed look-up is used up. Zero still means one
  // look-up, and text that is no number falls back to the default of four.
  for (const Case& c : {Case{nullptr, 4}, Case{"0", 1}, Case{"1", 1}, Case{"2", 2}, Case{"many", 4}}) {
    SCOPED_TRACE(c.attempts ? c.attempts : "(default)");
    if (c.attempts)
      setRemote("ads_cache_attempts", QString::fromLatin1(c.attempts));
    else
      appConfig().remoteConfig.remove("ads_cache_attempts");
    app.imageCache->lookedUp.clear();
    EXPECT_EQ(showOverlay(kConnect), nullptr);
    EXPECT_EQ(app.imageCache->lookedUp.count(picture), c.lookUps);
    // An overlay that never appeared must not advance the rotation, which is why the first
    // successful showing below counts as 1.
    EXPECT_EQ(rotationCounters().value(kConnect), 0) << "nothing counted";
  }

  app.imageCache->cached.insert(picture);
  AdView* view = showOverlay(kConnect);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->contentKind(), "image");
  EXPECT_EQ(rotationCounters().value(kConnect), 1);
  // The same view comes back, so the second request put no further overlay on top of it.
  EXPECT_EQ(showOverlay(kConnect), view) << "the region is on screen already";
}

TEST_F(AdViewTest, AnOverlayTakesItsFrameFromTheBehaviour) {
  // The behaviour may hold several words joined by a bar, and the frame is found among them. An
  // empty one gives the plain dialog.
  for (const auto& [behavior, kind] : {std::pair{"dialog_fullscreen|cover", "fullscreen"},
                                       std::pair{"dialog_float", "float"}, std::pair{"", "dialog"}}) {
    SCOPED_TRACE(behavior);
    resetContentStore();
    overlay.clear();
    store(kConnect, {{"title", "T"}, {"field_behavior", behavior}});
    AdView* view = showOverlay(kConnect);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->dialogKind(), kind);
    EXPECT_EQ(view->stretch(), QString(kind) == "fullscreen");
  }
}

TEST_F(AdViewTest, ABannerGivesItsRegionBackAfterItsDisplayPeriod) {
  struct Case {
    const char* multiplier;  // nullptr: not configured
    int display;
    qint64 seconds;
  };
  // The period is display time times multiplier: 3 times 10 gives 30 seconds. A display time or
  // multiplier of 0 counts as 1, and a missing or unreadable multiplier as 60, so display 2 with
  // "0" gives 2 seconds and display 1 with "soon" gives 60.
  const Case cases[] = {{nullptr, 0, 60}, {"10", 3, 30}, {"0", 2, 2}, {"soon", 1, 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.seconds));
    resetContentStore();
    if (c.multiplier)
      setRemote("ads_banner_time_multiplier", QString::fromLatin1(c.multiplier));
    else
      appConfig().remoteConfig.remove("ads_banner_time_multiplier");
    const auto view = banner(store(kFooter, {{"title", "B"}, {"field_display_time", c.display}}));
    QSignalSpy closed(view.get(), &AdView::closed);
    EXPECT_TRUE(isContentShowing(kFooter));
    // Stops one millisecond short, so that the next advance proves the exact end of the period.
    clock->advance(c.seconds * 1000 - 1);
    EXPECT_EQ(closed.count(), 0);
    EXPECT_TRUE(isContentShowing(kFooter));
    clock->advance(1);
    EXPECT_EQ(closed.count(), 1);
    EXPECT_TRUE(view->hidden());
    EXPECT_FALSE(isContentShowing(kFooter));
  }
}

TEST_F(AdViewTest, ABannerShowsTheNextPickForANewPeriodAndLogsEachTitleOnce) {
  // With a multiplier of 1 the display time of 2 makes a period of two seconds.
  setRemote("ads_banner_time_multiplier", "1");
  store(kFooter, {{"title", "only"}, {"field_display_time", 2}});
  const std::optional<ContentEntry> first = pickContentItem(kFooter);
  ASSERT_TRUE(first);
  AdView view;
  view.setEntry(contentEntryMap(*first));
  view.setEntry(contentEntryMap(*first));
  EXPECT_EQ(rotationCounters().value(kFooter), 1) << "the same item while it counts changes nothing";
  // Stands in for a host that answers each closing with the next pick. Since the store holds a
  // single item, the view gets the same one again, now for a new period.
  QObject::connect(&view, &AdView::closed, [&] {
    if (const std::optional<ContentEntry> next = pickContentItem(kFooter)) view.setEntry(contentEntryMap(*next));
  });
  clock->advance(6000);
  // Periods end at 2, 4 and 6 seconds, and the three new picks join the first one. The shown count
  // and the display event stay at 1, as they go by title.
  EXPECT_EQ(rotationCounters().value(kFooter), 4) << "a new period every two seconds";
  EXPECT_TRUE(isContentShowing(kFooter));
  EXPECT_EQ(shownCounts().value(kFooter), 1);
  EXPECT_EQ(eventCount("ad_display"), 1);
}

TEST_F(AdViewTest, APictureItemWithoutAPictureBecomesATextEverywhere) {
  const ContentItemPtr item = store(kFooter, {{"title", "no picture"}, {"field_type", "image"}, {"body", "<p>Hi</p>"}});
  const auto view = banner(item);
  EXPECT_EQ(view->contentKind(), "text");
  EXPECT_EQ(pickContentItem(kFooter, true)->item->text("field_type"), "text");
  // The item in the store reads as text too, so the change is not confined to the view.
  EXPECT_EQ(adItems().value("en").value(kFooter).first()->text("field_type"), "text");
}

// Two reasons to leave, with different endings: a change of user hides the view and later asks the
// host for another item, while a change of language hides it and asks for nothing.
TEST_F(AdViewTest, ABannerLeavesWhenItsUserOrLanguageNoLongerFits) {
  setUser(QStringLiteral("free"));
  const ContentItemPtr item = store(kFooter, {{"title", "free only"}, {"field_target", "free"}});
  auto view = banner(item);
  QSignalSpy closed(view.get(), &AdView::closed);
  setUser(QStringLiteral("vip"));
  emit users->changed();
  // Hiding and giving the region back happen at once, while closed is emitted only when the event
  // loop runs again, as the checks before and after the drain show.
  EXPECT_TRUE(view->hidden());
  EXPECT_FALSE(isContentShowing(kFooter));
  EXPECT_EQ(closed.count(), 0) << "after the frame";
  VirtualClock::drainEvents();
  EXPECT_EQ(closed.count(), 1);
  EXPECT_FALSE(view->displayRunning());

  // The language changes: the region is free, the host is not asked.
  setUser(QStringLiteral("free"));
  view = banner(item);
  QSignalSpy closedAgain(view.get(), &AdView::closed);
  appValues().currentLanguage = QStringLiteral("zh_hans");
  emit context->localizer->changed();
  // Set back right after the signal: the view has already reacted, and the checks on the region
  // below run in the item's own language again.
  appValues().currentLanguage = QStringLiteral("en");
  EXPECT_TRUE(view->hidden());
  EXPECT_FALSE(isContentShowing(kFooter));
  VirtualClock::drainEvents();
  EXPECT_EQ(closedAgain.count(), 0);
  // Destroyed before the count is read, so anything the destruction might add would show.
  view.reset();
  EXPECT_EQ(shownCounts().value(kFooter), 0) << "a view given back is not counted twice";
}

// Unlike the display event, which is sent once for a title, each tap sends its own event and opens
// the link again.
TEST_F(AdViewTest, ATapOpensTheLinkAndIsCountedEveryTime) {
  store(kFooter, {{"title", "linked"}, {"field_link", "https://shop.example/offer"}});
  const auto view = banner(adItems().value("en").value(kFooter).first());
  EXPECT_TRUE(view->hasLink());
  view->tap();
  view->tap();
  VirtualClock::drainEvents();
  EXPECT_EQ(eventCount("ad_click_custom"), 2);
  EXPECT_EQ(app.urlLauncher->launched.size(), 2);
  const QVariantMap opened = lastEvent("launch_url_ad");
  EXPECT_EQ(opened.value("region"), kFooter);
  EXPECT_EQ(opened.value("title"), "linked");

  // A second region is used because the first view still holds the footer.
  const auto silent = banner(store(QStringLiteral("other"), {{"title", "no link"}}), QStringLiteral("other"));
  EXPECT_FALSE(silent->hasLink());
  silent->tap();
  VirtualClock::drainEvents();
  EXPECT_EQ(app.urlLauncher->launched.size(), 2);
  // The tap on an item without a link is still counted, though nothing is launched.
  EXPECT_EQ(eventCount("ad_click_custom"), 3);
}

}  // namespace
