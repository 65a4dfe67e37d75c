// The account-field checks under their built-in patterns and under remote ones.
#include "lib/server/account_fields.h"

#include <gtest/gtest.h>

#include "lib/core/app_config.h"
#include "tests/support/printers.h"

using namespace morvaleq;

namespace {

// The remote configuration is shared by the whole process, so each test ends by resetting it; a
// pattern left behind would change what the next test takes for built in.
class AccountFieldsTest : public ::testing::Test {
 protected:
  void TearDown() override { resetAppConfig(); }
  static void setRemote(const char* key, const char* value) {
    appConfig().remoteConfig.insert(QString::fromLatin1(key), QString::fromUtf8(value));
  }
};

}  // namespace

TEST_F(AccountFieldsTest, BuiltInPatterns) {
  struct Case {
    const char* text;
    bool phone;
    bool email;
    bool rejected;
  };
  // Each row states all three answers, so a text that makes a phone number is also shown to be
  // neither an email address nor rejected input. The digit limit lies between two rows: 16 digits
  // are accepted, 17 are not.
  const Case cases[] = {
      {"", false, false, false},
      {"+1 234", true, false, false},
      {"1234567890123456", true, false, false},
      {"12345678901234567", false, false, false},
      {"138a0013800", false, false, false},
      {"++1234", false, false, false},
      {"demo@morvaleq.example", false, true, false},
      {"first.last+tag@mail.morvaleq.example", false, true, false},
      {"demo@localhost", false, false, false},
      {"a&b", false, false, true},
      {"pass#word", false, false, true},
      {"x;y", false, false, true},
  };
  for (const Case& test : cases) {
    const QString text = QString::fromUtf8(test.text);
    SCOPED_TRACE(test.text);
    EXPECT_EQ(isPhoneNumber(text), test.phone);
    EXPECT_EQ(isEmailAddress(text), test.email);
    EXPECT_EQ(isInputRejected(text), test.rejected);
  }
}

TEST_F(AccountFieldsTest, PhoneNumbersLoseTheirCountryCodeAndEveryNonDigit) {
  EXPECT_EQ(normalisePhoneNumber("+86 138 0013 8000"), "13800138000");
  EXPECT_EQ(normalisePhoneNumber("13800138000"), "13800138000");
  EXPECT_EQ(normalisePhoneNumber("(0)138-0013"), "01380013");
  EXPECT_EQ(normalisePhoneNumber(""), "");
  // Another country's code is no prefix to drop: only the non-digits go.
  EXPECT_EQ(normalisePhoneNumber("+1 (234) 567-8900"), "12345678900");
}

TEST_F(AccountFieldsTest, RemotePatternsReplaceTheBuiltInOnes) {
  setRemote("invalid_input_regex", "");
  EXPECT_FALSE(isInputRejected("a&b;c#"));
  // The pattern is searched for anywhere in the text, so the one < in "a<b" is enough. It replaces
  // the built-in pattern instead of adding to it, which is why & now passes.
  setRemote("invalid_input_regex", "[<>]");
  EXPECT_TRUE(isInputRejected("a<b"));
  EXPECT_FALSE(isInputRejected("a&b"));

  setRemote("phone_formatting_regex", "");
  EXPECT_EQ(normalisePhoneNumber("+86 138"), "+86 138");
  setRemote("phone_regex", "^\\d{3}$");
  EXPECT_TRUE(isPhoneNumber("123"));
  EXPECT_FALSE(isPhoneNumber("1234"));

  // A malformed pattern counts as absent: the built-in one applies.
  setRemote("email_regex", "([");
  EXPECT_TRUE(isEmailAddress("demo@morvaleq.example"));
  EXPECT_FALSE(isEmailAddress("demo@localhost"));
  setRemote("phone_formatting_regex", "([");
  EXPECT_EQ(normalisePhoneNumber("+86 138"), "138");
  // The answers are the reverse of those under [<>] above: the built-in pattern is back, and the
  // last well-formed remote one is not kept.
  setRemote("invalid_input_regex", "[");
  EXPECT_TRUE(isInputRejected("a&b"));
  EXPECT_FALSE(isInputRejected("a<b"));
}

TEST_F(AccountFieldsTest, EmailDomainList) {
  // Read before a remote value is set; afterwards the built-in list would no longer be returned.
  const QStringList builtIn = emailDomainWhitelist();
  EXPECT_EQ(builtIn.size(), 5);
  for (const QString& domain : builtIn) EXPECT_TRUE(domain.startsWith('@')) << domain.toStdString();

  struct Case {
    const char* value;
    QStringList domains;
  };
  // Brackets and a leading @ are taken off, the rest is split at | and lower-cased, and each part
  // gets its own @. In the second row A.example becomes a repeat of a.example and is dropped, with
  // the order of first appearance kept.
  const Case cases[] = {
      {"@(Mail.Example|box.example)", {"@mail.example", "@box.example"}},
      {"a.example|b.example|A.example", {"@a.example", "@b.example"}},
      {"", {"@"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.value);
    setRemote("email_whitelist", test.value);
    EXPECT_EQ(emailDomainWhitelist(), test.domains);
  }
}

TEST_F(AccountFieldsTest, EmailCompletion) {
  const QStringList domains{"@gmail.com", "@qq.com", "@163.com", "@outlook.com", "@icloud.com"};
  struct Case {
    const char* text;
    QStringList options;
  };
  // The part from @ on is compared with the start of each domain, ignoring case: "@Q" finds
  // @qq.com. A domain already typed in full is not offered, while "@gmail.co" still lacks a
  // letter.
  const Case cases[] = {
      {"user", {}},
      {"user@", domains},
      {"user@o", {"@outlook.com"}},
      {"user@Q", {"@qq.com"}},
      {"user@qq.com", {}},
      {"user@gmail.co", {"@gmail.com"}},
      {"a@b@qq.com", {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.text);
    EXPECT_EQ(emailCompletionOptions(test.text, domains), test.options);
  }
  // The list of an empty server value offers nothing: "@" equals what is typed.
  EXPECT_EQ(emailCompletionOptions("user@", {"@"}), QStringList());

  EXPECT_EQ(completeEmailDomain("user@o", "@outlook.com"), "user@outlook.com");
  // The cut is at the first @: "a@b@c" keeps only "a" before the new domain is added.
  EXPECT_EQ(completeEmailDomain("a@b@c", "@qq.com"), "a@qq.com");
}
