/*
 * Checks how a template with {{source}} and {{lang}} is turned into the path of an image that
 * exists. The tests put in an asset probe that says which paths exist and keeps the order in which
 * they were asked for, so the fallback order itself can be compared. Searches are tasks run to
 * their end by waitTask, and a hit is kept in appConfig().brandAssetCache. brandedAssetPath and
 * flagAssetPath answer at once instead, so their result can change from one call to the next.
 */
#include "lib/core/brand_assets.h"

#include <gtest/gtest.h>

#include "lib/core/app_values.h"
#include "tests/support/app_state_fixture.h"
#include "tests/support/wait.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

// The language brings its own underscore: "en" turns logo{{lang}}.png into logo_en.png, and
// without a language it becomes logo.png.
const QString kLogo = QStringLiteral("assets/images/alias/{{source}}/logo{{lang}}.png");

class BrandAssets : public AppStateTest {
 protected:
  // The bundle holds only `existing`; every probe is recorded.
  void useAssets(QStringList existing) {
    setAssetProbe([this, existing](const QString& path) {
      probed << path;
      return existing.contains(path);
    });
  }
  QStringList probed;
};

}  // namespace

TEST_F(BrandAssets, TheSearchWalksEveryFallbackInOrderAndEndsAtTheIcon) {
  useAssets({});
  EXPECT_EQ(waitTask(resolveBrandAsset(kLogo, QStringLiteral("partner"), QStringLiteral("zh_hans"))),
            "assets/images/icon.png");
  // Each alias word gets four tries: with the language, without it, the folder's icon, and the
  // word itself as a file name. The asked source comes before morvaleq, then the alias folder is
  // left out. The closing icon.png is returned without being probed, so it is missing from this
  // list.
  const QStringList expected{
      "assets/images/alias/partner/logo_zh_hans.png",
      "assets/images/alias/partner/logo.png",
      "assets/images/alias/partner/icon.png",
      "assets/images/alias/partner.png",
      "assets/images/alias/morvaleq/logo_zh_hans.png",
      "assets/images/alias/morvaleq/logo.png",
      "assets/images/alias/morvaleq/icon.png",
      "assets/images/alias/morvaleq.png",
      "assets/images/logo_zh_hans.png",
      "assets/images/logo.png",
  };
  EXPECT_EQ(probed, expected);

  probed.clear();
  waitTask(resolveBrandAsset(kLogo, QStringLiteral("partner"), QStringLiteral("zh_hans")));
  EXPECT_EQ(probed, expected) << "the fallback image is not cached";
}

TEST_F(BrandAssets, EachPartOfACompositeSourceIsAnAliasWord) {
  useAssets({"assets/images/alias/b/logo.png"});
  EXPECT_EQ(waitTask(resolveBrandAsset(kLogo, QStringLiteral("a|b"), QStringLiteral("en"))),
            "assets/images/alias/b/logo.png");
  // The whole text "a|b" is tried as one word before its parts. The walk stops at the hit, so
  // b/icon.png and the morvaleq folder are not reached.
  const QStringList expected{
      "assets/images/alias/a|b/logo_en.png", "assets/images/alias/a|b/logo.png",
      "assets/images/alias/a|b/icon.png",    "assets/images/alias/a|b.png",
      "assets/images/alias/a/logo_en.png",   "assets/images/alias/a/logo.png",
      "assets/images/alias/a/icon.png",      "assets/images/alias/a.png",
      "assets/images/alias/b/logo_en.png",   "assets/images/alias/b/logo.png",
  };
  EXPECT_EQ(probed, expected);
}

TEST_F(BrandAssets, AFoundPathIsCachedUnderTheFilledTemplate) {
  useAssets({"assets/images/alias/partner/logo.png"});
  const QString found = waitTask(resolveBrandAsset(kLogo, QStringLiteral("partner"), QStringLiteral("en")));
  EXPECT_EQ(found, "assets/images/alias/partner/logo.png");
  // The key is the first candidate, with source and language filled in, and not the path that was
  // found.
  EXPECT_EQ(appConfig().brandAssetCache.value("assets/images/alias/partner/logo_en.png"), found);
  probed.clear();
  EXPECT_EQ(waitTask(resolveBrandAsset(kLogo, QStringLiteral("partner"), QStringLiteral("en"))), found);
  EXPECT_TRUE(probed.isEmpty());
}

TEST_F(BrandAssets, BrandedPathGivesTheIconFirstAndTheBundledImageLater) {
  // The real asset bundle: the build carries assets/images/alias/morvaleq/logo_en.png.
  EXPECT_EQ(brandedAssetPath(kLogo), "assets/images/icon.png");
  // The search begun by the first call finishes only when the queued events run, so the real path
  // is there from the next call on.
  VirtualClock::drainEvents();
  EXPECT_EQ(brandedAssetPath(kLogo), "assets/images/alias/morvaleq/logo_en.png");
  EXPECT_EQ(brandedAssetPath("assets/images/alias/{{source}}/icon.png"), "assets/images/icon.png");
  EXPECT_EQ(brandedAssetPath("assets/images/alias/{{source}}/icon.png"),
            "assets/images/alias/morvaleq/icon.png");
}

TEST_F(BrandAssets, FlagsUseTheRegionsShortCodeOrTheBrandFlagWhenTheirsFailed) {
  useAssets({"assets/images/alias/morvaleq/flag.png"});
  // The region is cut at the underscore and lowered, so JP_tokyo gives jp, while TW is shown with
  // the cn flag.
  EXPECT_EQ(flagAssetPath({}, "JP_tokyo"), "assets/images/flag/jp.png");
  EXPECT_EQ(flagAssetPath({}, "TW"), "assets/images/flag/cn.png");
  // The failed list holds short codes, so "jp" also covers "jp_osaka". This result is left
  // unchecked, as the brand flag is expected only from the second call.
  flagAssetPath({"jp"}, "jp_osaka");
  EXPECT_EQ(flagAssetPath({"jp"}, "jp_osaka"), "assets/images/alias/morvaleq/flag.png");
}
