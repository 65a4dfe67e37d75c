/*
 * Checks property lists in two ways: by reading the one in the bundle that the build produced, and
 * by passing values and malformed text through the writer and parser directly. The first test
 * therefore needs a built bundle at the configured folder, while the others need no files.
 */
#include <gtest/gtest.h>

#include <QFileInfo>

#include "platform/bundle/bundle.h"
#include "platform/bundle/property_list.h"

using namespace morvaleq::bundle;

TEST(PropertyList, TheBuiltBundleCarriesAppAndHelperVersions) {
  Bundle bundle(QStringLiteral(MORVALEQ_BUNDLE_DIR));
  const QVariantMap info = bundle.infoDictionary();
  EXPECT_EQ(info.value("CFBundleIdentifier").toString(), "com.morvaleq.mac");
  EXPECT_FALSE(info.value("CFBundleShortVersionString").toString().isEmpty());
  EXPECT_FALSE(info.value("CFBundleVersion").toString().isEmpty());
  EXPECT_FALSE(info.value("HelperCFBundleVersion").toString().isEmpty());
  EXPECT_FALSE(info.value("HelperCFBundleShortVersionString").toString().isEmpty());
  EXPECT_TRUE(QFileInfo(bundle.executablePath()).isExecutable());
  EXPECT_TRUE(QFileInfo::exists(bundle.privateFrameworksPath() + "/libApp.so"));
}

TEST(PropertyList, EveryValueKindSurvivesAWriteAndARead) {
  const QVariantMap value{
      {"text", QStringLiteral("a & <b>")},
      {"number", qlonglong(-42)},
      {"real", 2.5},
      {"yes", true},
      {"no", false},
      {"list", QVariantList{QStringLiteral("x"), qlonglong(1)}},
      {"nested", QVariantMap{{"inner", QStringLiteral("v")}}},
      {"data", QByteArray("\x00\x01\xff", 3)},
  };
  auto parsed = parsePropertyList(writePropertyList(value));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->toMap(), value);
}

TEST(PropertyList, MalformedListsAreRefusedWithAReason) {
  // In turn: nothing at all, a key without a value, a wrong root element, an integer that isn't a
  // number, and elements left open.
  for (const char* text : {"", "<plist><dict><key>a</key></dict></plist>", "<html/>",
                           "<plist><dict><key>n</key><integer>x</integer></dict></plist>", "<plist><dict>"}) {
    // Declared inside the loop, so a reason left by one text can't pass for the reason of the
    // next.
    QString error;
    EXPECT_FALSE(parsePropertyList(QByteArray(text), &error)) << text;
    EXPECT_FALSE(error.isEmpty()) << text;
  }
}
