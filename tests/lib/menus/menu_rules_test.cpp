/*
 * Checks the rules that decide whether a menu item applies: version comparison, the version range
 * built on it, and matching of tag lists. The first two are plain functions tested from tables,
 * while tag matching needs the app's services and a user.
 */
#include "lib/menus/menu_rules.h"

#include <gtest/gtest.h>

#include "tests/support/app_state_fixture.h"

using namespace morvaleq;
using namespace morvaleq::testing;

TEST(IsVersionNewer, ComparesMajorMinorAndRevisionAsNumbers) {
  struct Case {
    const char* a;
    const char* b;
    bool expected;
  };
  // A part that is not a number counts as 0, so 1.x.1 is 1.0.1 and newer than 1.0.0. A fourth part
  // is ignored.
  for (const auto& c :
       {Case{"1.4.10", "1.4.9", true}, Case{"1.4.9", "1.4.10", false}, Case{"2", "1.9.9", true},
        Case{"1.6.0", "1.6", false}, Case{"1.6.0.9", "1.6.0.1", false}, Case{"1.x.1", "1.0.0", true},
        Case{"", "0.0.0", false}, Case{"1.10.0", "1.9.99", true}})
    EXPECT_EQ(isVersionNewer(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

TEST(IsOutsideVersionRange, HoldsBelowTheMinimumOrAboveTheMaximum) {
  struct Case {
    std::optional<QString> maxVersion;
    std::optional<QString> minVersion;
    bool expected;
  };
  // The maximum comes first in each case; a missing limit never excludes.
  for (const auto& c : {Case{std::nullopt, std::nullopt, false}, Case{"1.6.0", "1.6.0", false},
                        Case{std::nullopt, "1.6.1", true}, Case{std::nullopt, "1.5.9", false},
                        Case{"1.5.9", std::nullopt, true}, Case{"2.0", "1.0", false}})
    EXPECT_EQ(isOutsideVersionRange(c.maxVersion, c.minVersion, "1.6.0"), c.expected)
        << c.maxVersion.value_or("-").toStdString() << " / " << c.minVersion.value_or("-").toStdString();
}

class MenuRules : public AppStateTest {};

TEST_F(MenuRules, AListMatchesWhenAnyTagDoes) {
  app.setUpServices();
  auto user = std::make_shared<FakeUserService>();
  user->userType = QStringLiteral("free");
  EXPECT_TRUE(menuRuleListMatches({"vip", "loggedin"}, user.get()));
  EXPECT_FALSE(menuRuleListMatches({"vip", "loggedout"}, user.get()));
  EXPECT_FALSE(menuRuleListMatches({}, user.get()));
  EXPECT_TRUE(menuRuleListMatches({"windows", "macos"}));
  // Without a version argument the app's own is used.
  EXPECT_FALSE(isOutsideVersionRange(std::nullopt, QStringLiteral("1.6.0")));
}
