// The stand-in's demo data against the app's bundle: every page that a run
// over it opens has something to show, and everything the data names has its
// picture and its name.
#include <gtest/gtest.h>

#include <QImageReader>
#include <QSet>

#include "lib/core/brand_assets.h"
#include "lib/store/payment_method_sheet.h"
#include "platform/core/clock.h"
#include "stand-ins/service/demo_data.h"

using namespace morvaleq;
using namespace morvaleq::standin;

namespace {

// The ":/" prefix looks in the compiled-in Qt resources, so a picture that lies only on disk does
// not count. A missing resource and data that no image reader recognises both give false.
bool bundleShows(const QString& asset) { return QImageReader(QStringLiteral(":/") + asset).canRead(); }

// A key that is absent and one whose value is no string both come back as a null QString, so
// callers test for empty and need not tell the two apart.
QString configText(const char* key) {
  const ordered_json config = demoServiceConfig();
  const auto it = config.find(key);
  return it != config.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

TEST(DemoContent, EveryPaymentMethodOfferedHasItsPicture) {
  const QStringList methods = configText("payment_methods").split(QLatin1Char('|'));
  ASSERT_FALSE(methods.isEmpty());
  for (const QString& method : methods)
    EXPECT_TRUE(bundleShows(PaymentMethodSheet::methodImage(method))) << method.toStdString();
}

TEST(DemoContent, EveryRegionAndCountryKeyOfTheNodeListsHasNamesAndAFlag) {
  const DemoData data = makeDemoData(clockService().nowMs());
  QSet<QString> keys;
  for (const auto& [type, nodes] : data.nodes.items())
    for (const ordered_json& node : nodes) {
      const QString region = QString::fromStdString(node.value("region", ""));
      // Each node asks for two keys: "us_sjc" adds "us_sjc" and "us". A region without an
      // underscore, such as "hk", adds the same key twice, which the set folds into one.
      keys << region << region.section(QLatin1Char('_'), 0, 0).toLower();
    }
  for (const char* language : {"en", "zh_hans"})
    for (const QString& key : keys)
      EXPECT_TRUE(data.regionNames[language].contains(key.toStdString()))
          << language << " " << key.toStdString();
  for (const QString& key : keys) EXPECT_TRUE(bundleShows(flagAssetPath({}, key))) << key.toStdString();
}

TEST(DemoContent, TheShareReferAndNoticeLinksAreSet) {
  for (const char* key : {"referral_link", "computer_refer_mobile", "home_notice_bar_link"})
    EXPECT_FALSE(configText(key).isEmpty()) << key;
}

// A full-screen advertisement fills the window; its picture is cropped to it
// rather than drawn out of shape.
TEST(DemoContent, AFullScreenAdvertisementIsCroppedToTheWindow) {
  const DemoData data = makeDemoData(clockService().nowMs());
  int fullScreen = 0;
  for (const auto& [language, kinds] : data.feeds.items())
    for (const ordered_json& ad : kinds.value("ads", ordered_json::array())) {
      // Splitting first makes the tests below match whole words of the list, not parts of longer
      // ones.
      const QStringList behavior =
          QString::fromStdString(ad.value("field_behavior", "")).split(QLatin1Char('|'));
      if (!behavior.contains(QStringLiteral("dialog_fullscreen"))) continue;
      ++fullScreen;
      EXPECT_TRUE(behavior.contains(QStringLiteral("cover"))) << language << " " << ad.value("title", "");
    }
  // Without this count the test would pass on feeds that hold no full-screen advertisement, since
  // the loop would then check nothing.
  EXPECT_GT(fullScreen, 0);
}

}  // namespace
