// Phone entry: the rules that read the remote configuration, the phone value
// that route arguments describe, the country data and what the screens do
// with each value the phone input reports.
#include "lib/account/phone_entry.h"

#include <gtest/gtest.h>

#include "lib/core/app_config.h"
#include "tests/support/printers.h"

using namespace morvaleq;

namespace {

class PhoneEntryTest : public ::testing::Test {
 protected:
  void TearDown() override { resetAppConfig(); }
  static void setRemote(const char* key, const char* value) {
    appConfig().remoteConfig.insert(QString::fromLatin1(key), QString::fromUtf8(value));
  }
};

std::optional<QString> text(const char* value) {
  if (!value) return std::nullopt;
  return QString::fromUtf8(value);
}

}  // namespace

TEST_F(PhoneEntryTest, PhoneEntryIsAllowedOnlyForSignUpWithTheExactSwitch) {
  EXPECT_FALSE(isPhoneSignUpAllowed("register"));
  setRemote("phone_register_status", "On");
  EXPECT_FALSE(isPhoneSignUpAllowed("register"));
  setRemote("phone_register_status", "on");
  EXPECT_TRUE(isPhoneSignUpAllowed("register"));
  EXPECT_FALSE(isPhoneSignUpAllowed("pass_set"));
}

TEST_F(PhoneEntryTest, CountriesComeFromTheConfigurationInItsOrder) {
  EXPECT_EQ(phoneCountries(), QStringList{"CN"});
  setRemote("phone_countries", "jp|us");
  EXPECT_EQ(phoneCountries(), (QStringList{"JP", "US"}));
  PhoneEntry entry("register", std::nullopt, false);
  QStringList offered;
  for (const QVariant& option : entry.countryOptions()) offered << option.toMap().value("isoCode").toString();
  EXPECT_EQ(offered, (QStringList{"JP", "US"}));
  // The search finds by name, code and dial code.
  ASSERT_EQ(entry.countryOptions("united").size(), 1);
  EXPECT_EQ(entry.countryOptions("united").at(0).toMap().value("dialCode"), "+1");
  EXPECT_EQ(entry.countryOptions("+81").at(0).toMap().value("isoCode"), "JP");
  EXPECT_EQ(entry.countryOptions("+81").at(0).toMap().value("name"), "Japan");
}

TEST_F(PhoneEntryTest, TheStartingCountry) {
  EXPECT_EQ(defaultIsoCode("en_US"), "US");
  EXPECT_EQ(defaultIsoCode("zh_Hans_CN"), "CN");
  EXPECT_EQ(defaultIsoCode("de_DD"), "DE");  // withdrawn codes give way to their successors
  EXPECT_EQ(defaultIsoCode("my_BU"), "MM");
  EXPECT_EQ(defaultIsoCode("en"), std::nullopt);
  EXPECT_EQ(defaultIsoCode("C"), std::nullopt);
  setRemote("default_iso_code", "jp");
  EXPECT_EQ(defaultIsoCode("en_US"), "JP");
}

TEST_F(PhoneEntryTest, CountryData) {
  EXPECT_EQ(isoCodeForDialCode("+86"), "CN");
  EXPECT_EQ(isoCodeForDialCode("86"), "CN");
  EXPECT_EQ(isoCodeForDialCode("+1"), "US");
  EXPECT_EQ(isoCodeForDialCode("+8613"), std::nullopt);
  EXPECT_EQ(isoCodeForDialCode("+"), std::nullopt);
  EXPECT_EQ(isoCodeForDialCode(""), std::nullopt);
  EXPECT_EQ(isoCodeForDialCode("+8a"), std::nullopt);
  EXPECT_EQ(dialCodeForIsoCode("CN"), "+86");
  EXPECT_EQ(dialCodeForIsoCode("jp"), "+81");
  EXPECT_EQ(dialCodeForIsoCode("XX"), std::nullopt);
  EXPECT_EQ(countryName("CN", "en"), "China");
  EXPECT_EQ(countryName("CN", "zh_hans"), QString::fromUtf8("中国"));
}

TEST_F(PhoneEntryTest, NationalNumbers) {
  EXPECT_EQ((PhoneValue{"+8613800138000", "+86", "CN"}.nationalNumber()), "13800138000");
  // Only the dial code's text goes: digits "86" alone are no dial code.
  EXPECT_EQ((PhoneValue{"+8613886", "+86", "CN"}.nationalNumber()), "13886");
  EXPECT_EQ((PhoneValue{"+8613800138000", std::nullopt, "CN"}.nationalNumber()), "+8613800138000");
  EXPECT_EQ((PhoneValue{std::nullopt, "+86", "CN"}.nationalNumber()), "");
  EXPECT_EQ((PhoneValue{"+8613800138000", "+86", "CN"}.accountName()), "8613800138000");
  EXPECT_EQ((PhoneValue{std::nullopt, "+86", "CN"}.accountName()), std::nullopt);
}

TEST_F(PhoneEntryTest, PhoneValuesFromRouteArguments) {
  struct Case {
    const char* phone;
    const char* iso;
    const char* dial;
    PhoneValue expected;
  };
  const Case cases[] = {
      // A national number with a dial code without "+".
      {"13800138000", nullptr, "86", {"+8613800138000", "+86", "CN"}},
      // Five and four characters find no country, "+86" does.
      {"+8613800138000", nullptr, nullptr, {"+8613800138000", "+86", "CN"}},
      {"+8613800138000", nullptr, "+86", {"+8613800138000", "+86", "CN"}},
      // Nothing to go by: unchanged.
      {"13800138000", nullptr, nullptr, {"13800138000", std::nullopt, std::nullopt}},
      // The country given stays; its dial code is found in the number.
      {"+12025550123", "US", nullptr, {"+12025550123", "+1", "US"}},
      // A country that the number's dial code does not belong to keeps no dial code.
      {"+12025550123", "CA", nullptr, {"+12025550123", std::nullopt, "CA"}},
      {"+1", nullptr, nullptr, {"+1", "+1", "US"}},
      {"+", nullptr, nullptr, {"+", std::nullopt, std::nullopt}},
      // A given dial code that the number does not start with is no guide.
      {"+8613800138000", nullptr, "+1", {"+8613800138000", "+86", "CN"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.phone);
    QVariantMap arguments{{"phone", QString::fromUtf8(test.phone)}};
    if (test.iso) arguments.insert("isoCode", QString::fromUtf8(test.iso));
    if (test.dial) arguments.insert("dialCode", QString::fromUtf8(test.dial));
    const std::optional<PhoneValue> value = phoneFromRouteArguments(arguments);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->number, test.expected.number);
    EXPECT_EQ(value->dialCode, test.expected.dialCode);
    EXPECT_EQ(value->isoCode, test.expected.isoCode);
  }
  EXPECT_EQ(phoneFromRouteArguments({{"isoCode", "CN"}}), std::nullopt);

  // The route table keeps a ready value and builds one from texts.
  const PhoneValue ready{"+819012345678", "+81", "JP"};
  EXPECT_EQ(phoneValueOf(phoneRouteArgument({{"phone", QVariant::fromValue(ready)}})), ready);
  EXPECT_EQ(phoneValueOf(phoneRouteArgument({{"phone", "+8613800138000"}}))->isoCode, "CN");
  EXPECT_FALSE(phoneRouteArgument({}).isValid());
}

TEST_F(PhoneEntryTest, ThePhoneInputReadsDigitsForTheSelectedCountry) {
  EXPECT_EQ(readPhoneInput("13800138000", text("CN")), (PhoneValue{"+8613800138000", "+86", "CN"}));
  EXPECT_EQ(readPhoneInput("", text("CN")), (PhoneValue{std::nullopt, "+86", "CN"}));
  // The national prefix is not part of the international number.
  EXPECT_EQ(readPhoneInput("09012345678", text("JP")).number, "+819012345678");
  // Digits that begin with the country's own code read as a complete number.
  EXPECT_EQ(readPhoneInput("8613800138000", text("CN")).number, "+8613800138000");
  // The international prefix cannot switch the country.
  EXPECT_EQ(readPhoneInput("0012025550123", text("CN")).number, "+860012025550123");
  EXPECT_EQ(readPhoneInput("123", std::nullopt), (PhoneValue{std::nullopt, std::nullopt, std::nullopt}));
}

TEST_F(PhoneEntryTest, TheScreensHandleEachReportedValue) {
  setRemote("phone_register_status", "on");
  PhoneEntry entry("register", PhoneValue{std::nullopt, std::nullopt, "CN"}, true);
  EXPECT_TRUE(entry.allowed());
  EXPECT_TRUE(entry.phoneMode());
  EXPECT_EQ(entry.dialCode(), "+86");

  entry.edit("13800138000", 11);
  EXPECT_EQ(entry.value().number, "+8613800138000");
  EXPECT_EQ(entry.text(), "13800138000");

  // Digits read as a complete international number stay the national part.
  entry.edit("8613800138000", 13);
  EXPECT_EQ(entry.value().number, "+868613800138000");
  EXPECT_EQ(entry.text(), "8613800138000");

  // What the input normalised replaces the field's text; the cursor stays inside it.
  entry.edit("013800138000", 12);
  EXPECT_EQ(entry.text(), "13800138000");
  EXPECT_EQ(entry.cursor(), 11);
  entry.edit("013800138000", 1);
  EXPECT_EQ(entry.cursor(), 1);

  // Only digits, at most fifteen.
  entry.edit("98a76 5432109876543", 19);
  EXPECT_EQ(entry.text(), "987654321098765");

  // Another country reads the same digits again.
  entry.edit("9012345678", 10);
  entry.selectCountry("JP");
  EXPECT_EQ(entry.value(), (PhoneValue{"+819012345678", "+81", "JP"}));
}

TEST_F(PhoneEntryTest, TheReloadWithdrawsWhatTheConfigurationNoLongerOffers) {
  setRemote("phone_register_status", "on");
  PhoneEntry entry("register", PhoneValue{"+8613800138000", "+86", "CN"}, true);
  EXPECT_EQ(entry.text(), "13800138000");

  // A country still offered keeps the value.
  entry.reload();
  EXPECT_EQ(entry.value().number, "+8613800138000");

  setRemote("phone_countries", "jp|us");
  appConfig().remoteConfig.remove("phone_register_status");
  entry.reload();
  EXPECT_FALSE(entry.allowed());
  EXPECT_FALSE(entry.phoneMode());
  EXPECT_EQ(entry.value(), (PhoneValue{std::nullopt, std::nullopt, "JP"}));
  EXPECT_EQ(entry.text(), "");
  entry.togglePhoneMode();
  EXPECT_FALSE(entry.phoneMode());

  // A start value of a country not offered gives way at once.
  PhoneEntry other("register", PhoneValue{"+8613800138000", "+86", "CN"}, true);
  EXPECT_EQ(other.value(), (PhoneValue{std::nullopt, std::nullopt, "JP"}));
  EXPECT_FALSE(other.phoneMode());  // not allowed

  // Without configured countries China alone is offered; any other country gives way after the refresh.
  appConfig().remoteConfig.remove("phone_countries");
  setRemote("default_iso_code", "us");
  PhoneEntry fresh("register", std::nullopt, false);
  EXPECT_EQ(fresh.isoCode(), "US");
  fresh.reload();
  EXPECT_EQ(fresh.isoCode(), "CN");
}
