// The ticker strip on virtual time, in a window drawn by the software scene
// graph: its pace and whole-pixel steps as drawn, its repetitions, and where
// it stands still.
#include "lib/ui/ticker.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <memory>

#include "platform/core/clock.h"
#include "tests/support/quick_view.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

constexpr int kBandWidth = 420;
constexpr int kBandHeight = 42;

// Gives each test a window with a running ticker at offset 0. The clock is declared before the
// window, so the ticker lives wholly within virtual time and is gone before the clock is. The
// content item is the ticker's parent and deletes it with the window.
class TickerTest : public ::testing::Test {
 protected:
  // Qt takes the graphics API only before the first window is constructed, so it is set for the
  // suite and not in the constructor.
  static void SetUpTestSuite() { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); }

  TickerTest() {
    window.resize(kBandWidth, 100);
    window.setColor(Qt::black);
    ticker = new TickerItem(window.contentItem());
    ticker->setSize(QSizeF(kBandWidth, kBandHeight));
    ticker->setColor(Qt::white);
    QFont font = QGuiApplication::font();
    font.setPixelSize(16);
    ticker->setFont(font);
    ticker->setText(QStringLiteral("New servers in Osaka"));
    window.show();
    settleViews();
  }

  // The band as the window draws it.
  QImage band() { return window.grabWindow().copy(0, 0, kBandWidth, kBandHeight); }

  ScopedVirtualClock clock;
  QQuickWindow window;
  TickerItem* ticker = nullptr;
};

// Whether `later` shows `earlier` moved left by `pixels`, over the columns both show.
bool movedLeft(const QImage& earlier, const QImage& later, int pixels) {
  // Column x of the later picture must equal column x + pixels of the earlier one. The last
  // columns have newly scrolled in and are left out: a shift of 50 in a band of 420 compares 370
  // columns.
  for (int y = 0; y < earlier.height(); ++y)
    for (int x = 0; x + pixels < earlier.width(); ++x)
      if (later.pixel(x, y) != earlier.pixel(x + pixels, y)) return false;
  return true;
}

TEST_F(TickerTest, StepsAWholePixelEveryTwentyMillisecondsAsDrawn) {
  ASSERT_TRUE(ticker->moving());
  EXPECT_EQ(ticker->stepMs(), 20);
  EXPECT_GT(ticker->cycle(), 100 + 50) << "the text's width and the gap";
  const QImage start = band();

  clock->advance(1000);
  settleViews();
  EXPECT_EQ(ticker->offset(), 50);
  const QImage second = band();
  EXPECT_TRUE(movedLeft(start, second, 50)) << "drawn 50 pixels on, pixel for pixel";
  // A blank band would pass for any shift, so this makes sure that the picture really tells 49
  // from 50.
  EXPECT_FALSE(movedLeft(start, second, 49));

  // 1000 ms made 50 steps of 20 ms. 19 ms more are one short of the next step, and the last one
  // completes it.
  clock->advance(19);
  EXPECT_EQ(ticker->offset(), 50) << "no step between two pixels";
  clock->advance(1);
  EXPECT_EQ(ticker->offset(), 51);
}

TEST_F(TickerTest, EndsEachCycleWhereItBeganAndKeepsTheBandFull) {
  const QImage start = band();
  // At 20 ms a pixel this is exactly one cycle, so the offset wraps to 0 instead of reaching the
  // cycle's length.
  clock->advance(20 * ticker->cycle());
  settleViews();
  EXPECT_EQ(ticker->offset(), 0);
  EXPECT_EQ(band(), start) << "the next repetition stands where the first stood";

  // A short text is repeated as often as the band needs, 100 pixels apart,
  // at every offset of its cycle.
  ticker->setText(QStringLiteral("Hi"));
  const int cycle = ticker->cycle();
  ASSERT_LT(cycle, kBandWidth / 3);
  const QImage strip = ticker->strip(QSize(kBandWidth, kBandHeight), 1);
  // The largest offset is cycle - 1, and the band still needs its full width from there, hence
  // this minimum.
  ASSERT_GE(strip.width(), kBandWidth + cycle - 1);
  const auto inked = [&](int from, int to) {
    for (int x = from; x < to; ++x)
      for (int y = 0; y < strip.height(); ++y)
        if (qAlpha(strip.pixel(x, y)) > 0) return true;
    return false;
  };
  // Only whole repetitions are checked; a cut-off one at the strip's end is skipped.
  for (int start = 0; start + cycle <= strip.width(); start += cycle) {
    EXPECT_TRUE(inked(start, start + cycle - 100)) << "a repetition at " << start;
    // The gap is checked from its second column. With a cycle of 120 the text takes columns 0 to
    // 19, column 20 may hold a trace of ink, and 21 to 119 must be clear.
    EXPECT_FALSE(inked(start + cycle - 100 + 1, start + cycle)) << "the gap after " << start;
  }
}

TEST_F(TickerTest, StandsStillWhereNobodySeesItAndGoesOnAtOnce) {
  clock->advance(200);
  ASSERT_EQ(ticker->offset(), 10);

  struct Case {
    const char* what;
    std::function<void()> hide, show;
  };
  const std::vector<Case> cases{
      {"the strip hidden", [&] { ticker->setVisible(false); }, [&] { ticker->setVisible(true); }},
      {"its parent hidden", [&] { window.contentItem()->setVisible(false); },
       [&] { window.contentItem()->setVisible(true); }},
      {"the window minimised", [&] { window.showMinimized(); }, [&] { window.showNormal(); }},
      {"the window hidden", [&] { window.hide(); }, [&] { window.show(); }},
  };
  for (const Case& c : cases) {
    c.hide();
    settleViews();
    EXPECT_FALSE(ticker->moving()) << c.what;
    // Read anew for each case, since every round ends one pixel further on: 10, 11, 12, then 13.
    const int stood = ticker->offset();
    clock->advance(1000);
    EXPECT_EQ(ticker->offset(), stood) << c.what;
    c.show();
    settleViews();
    EXPECT_TRUE(ticker->moving()) << c.what << ": at once, before any time passes";
    // One step only: the 1000 ms spent out of sight, worth 50 steps, are not made up.
    clock->advance(20);
    EXPECT_EQ(ticker->offset(), stood + 1) << c.what << ": on from where it stood";
  }

  ticker->setText(QString());
  EXPECT_EQ(ticker->cycle(), 0);
  EXPECT_FALSE(ticker->moving()) << "nothing to show";
  ticker->setText(QStringLiteral("Back"));
  EXPECT_TRUE(ticker->moving());
  // The text is still there, so this shows that a speed of zero alone stops the strip.
  ticker->setSpeed(0);
  EXPECT_FALSE(ticker->moving());
}

}  // namespace
