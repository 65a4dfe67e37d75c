/*
 * Checks how server replies and stored maps in JSON become User, Node, Plan and Access records,
 * and how those records are written back as JSON and as text. The lenient value readers, time
 * parsers and shared field rules come first, because the record cases rest on the same
 * conversions. Most field cases are tables run by expectReads, which applies a case's changes to a
 * default record and compares that with what the reader returns. Tests that depend on the time
 * zone, the clock or the application values use the RecordsTest fixture, which sets this
 * process-wide state before a test and puts it back afterwards.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>

#include "lib/core/app_values.h"
#include "lib/core/server_time.h"
#include "lib/server/access.h"
#include "lib/server/node.h"
#include "lib/server/plan.h"
#include "lib/server/record_fields.h"
#include "lib/server/user.h"
#include "platform/core/clock.h"
#include "tests/support/printers.h"

namespace morvaleq {
// GoogleTest finds these printers by argument-dependent lookup, so they must stand in the
// namespace of the records. This one prints the JSON form and not describeUser, whose text masks
// login tokens and would show two users with different tokens alike.
inline void PrintTo(const User& user, std::ostream* os) { *os << userToJson(user).dump(); }
inline void PrintTo(const Node& node, std::ostream* os) { *os << nodeToString(node).toStdString(); }
// describePlan leaves out the product ids. Without them here, two plans that differ only in those
// ids would print the same text in a failure message.
inline void PrintTo(const Plan& plan, std::ostream* os) {
  *os << describePlan(plan).toStdString() << " productIds=" << plan.productIds.join(',').toStdString();
}
// describeAccess has no remainingSeconds, so the value is added to make a mismatch in it visible.
inline void PrintTo(const Access& access, std::ostream* os) {
  *os << describeAccess(access).toStdString() << " remainingSeconds=" << access.remainingSeconds;
}
}  // namespace morvaleq

using namespace morvaleq;

namespace {

// Parses into the ordered JSON type, which keeps keys in the order of the text. Malformed text
// throws, so a typing error in a test's JSON fails that test.
ordered_json json(const char* text) { return ordered_json::parse(text); }

// Gives microseconds since the epoch for a UTC time. The micros are added after the milliseconds
// are scaled, so they may span the whole second: 500000 stands for half of one. The date must
// exist, because QDate does not carry 30 February into March as the parsers under test do.
qint64 utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int micros = 0) {
  return QDateTime(QDate(year, month, day), QTime(hour, minute, second), QTimeZone::utc())
                 .toMSecsSinceEpoch() *
             1000 +
         micros;
}

// Lists the keys in iteration order, which for ordered_json is the order of insertion, so that
// tests can pin the order in which a form is written.
std::vector<std::string> keysOf(const ordered_json& map) {
  std::vector<std::string> keys;
  for (auto it = map.begin(); it != map.end(); ++it) keys.push_back(it.key());
  return keys;
}

// One reading: the map the reader gets, and what the record holds afterwards
// as changes to a default record.
template <typename Record>
struct ReadCase {
  const char* name;
  const char* map;
  std::function<void(Record&)> expect;
};

// `start` prepares the default record from the map, for readers that keep the map.
template <typename Record, typename Reader>
void expectReads(std::initializer_list<ReadCase<Record>> cases, Reader read,
                 void (*start)(Record&, const ordered_json&) = nullptr) {
  // Each case starts from a fresh default record, so nothing carries over between cases. A field
  // the case does not mention is expected to keep its default, which is how the tables state that
  // a bad value was ignored.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ordered_json map = json(c.map);
    Record expected;
    // Runs before the case's own changes, so a case can still override what was prepared. With no
    // start function the expected record is simply the default one.
    if (start) start(expected, map);
    c.expect(expected);
    // The reader is expected to return even when it meets a value of the wrong kind; an exception
    // leaving it would fail the test.
    EXPECT_EQ(read(map), expected);
  }
}

// The server readers keep the whole reply in the user's data, even when they stop early. Setting
// it here spares each case from repeating its own map.
void keepReply(User& user, const ordered_json& reply) { user.data = reply; }

// Records are read in a fixed zone well away from UTC (+05:45, no daylight
// saving), on a fixed clock, in the default language of a non-store build.
class RecordsTest : public ::testing::Test {
 protected:
  // The zone is set before anything reads a time. An offset that is not a whole number of hours
  // makes a mix-up of local time and UTC show as a difference of 5 hours 45 minutes.
  void SetUp() override {
    const char* zone = std::getenv("TZ");
    // Copies the text, because the pointer from getenv need not stay valid once the environment is
    // changed below.
    if (zone) savedZone_ = zone;
    qputenv("TZ", "Asia/Kathmandu");
    // Makes the C library take up the new TZ value; changing the environment alone does not
    // guarantee that.
    tzset();
    resetAppValues();
    // Must follow the reset, which would otherwise overwrite it. Outside a store channel build
    // readPlan leaves productIds empty, and the plan tables rely on that.
    appValues().isStoreChannelBuild = false;
  }
  void TearDown() override {
    // An unset TZ and an empty one mean different things to the C library, so a variable that was
    // not there before is removed and not set to an empty text.
    if (savedZone_)
      qputenv("TZ", savedZone_->c_str());
    else
      qunsetenv("TZ");
    tzset();
    resetAppValues();
  }

  // Holds the time at noon UTC on 1 May 2024. Remaining times are measured against it: an end at
  // 12:01:30.5 gives 90 seconds. As a member it is in place before SetUp and lasts until after
  // TearDown.
  ScopedVirtualClock clock_{utc(2024, 5, 1, 12)};

 private:
  // Empty when TZ was not set before the test.
  std::optional<std::string> savedZone_;
};

}  // namespace

// ---------------------------------------------------------------------------
// The lenient readers.

TEST(LenientReaders, TextFormWholeNumberFlagAndNumber) {
  // One JSON value and its reading by each of the four lenient readers. An empty optional means
  // that the reader finds no such value, which differs from an empty text or a zero.
  struct Case {
    const char* value;
    std::optional<QString> text;
    std::optional<qint64> whole;
    bool flag;
    std::optional<double> number;
  };
  // The text form is absent only for null; a JSON text loses its quotes and other values give
  // their compact JSON. A whole number as text is an optional sign and digits within the range of
  // qint64, so "1e3" is no whole number but is the number 1000. The flag holds for true and the
  // exact text "true", not for 1 or "True".
  const Case cases[] = {
      {"null", std::nullopt, std::nullopt, false, std::nullopt},
      {R"("abc")", "abc", std::nullopt, false, std::nullopt},
      {R"("")", "", std::nullopt, false, std::nullopt},
      {"12", "12", 12, false, 12},
      {"-7", "-7", -7, false, -7},
      {"12.7", "12.7", std::nullopt, false, 12.7},
      {R"("12")", "12", 12, false, 12},
      {R"("+12")", "+12", 12, false, 12},
      {R"(" 12 ")", " 12 ", std::nullopt, false, 12},  // blanks count only for a number
      {R"("12.0")", "12.0", std::nullopt, false, 12},
      {R"("1e3")", "1e3", std::nullopt, false, 1000},
      {R"("0x10")", "0x10", std::nullopt, false, std::nullopt},
      {R"("-")", "-", std::nullopt, false, std::nullopt},
      {R"("99999999999999999999")", "99999999999999999999", std::nullopt, false, 1e20},
      // The ends of the whole numbers, and one past each.
      {R"("-9223372036854775808")", "-9223372036854775808", std::numeric_limits<qint64>::min(), false,
       -9223372036854775808.0},
      {R"("+9223372036854775807")", "+9223372036854775807", std::numeric_limits<qint64>::max(), false,
       9223372036854775807.0},
      {R"("9223372036854775808")", "9223372036854775808", std::nullopt, false, 9223372036854775808.0},
      {R"("-9223372036854775809")", "-9223372036854775809", std::nullopt, false, -9223372036854775809.0},
      {"18446744073709551615", "18446744073709551615", std::nullopt, false, 18446744073709551615.0},
      {R"("inf")", "inf", std::nullopt, false, std::nullopt},
      {"true", "true", std::nullopt, true, std::nullopt},
      {R"("true")", "true", std::nullopt, true, std::nullopt},
      {R"("True")", "True", std::nullopt, false, std::nullopt},
      {"1", "1", 1, false, 1},
      {"false", "false", std::nullopt, false, std::nullopt},
      {R"({"a":1})", R"({"a":1})", std::nullopt, false, std::nullopt},
      {"[1,2]", "[1,2]", std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const ordered_json value = json(c.value);
    EXPECT_EQ(jsonTextForm(value), c.text);
    EXPECT_EQ(jsonWholeNumber(value), c.whole);
    EXPECT_EQ(jsonFlag(value), c.flag);
    EXPECT_EQ(jsonNumber(value), c.number);
  }
}

// ---------------------------------------------------------------------------
// Time texts.

TEST_F(RecordsTest, ServerTimesWithoutZoneAreUtc) {
  // A time text and its expected value in microseconds since the epoch, or nothing where the text
  // must be refused.
  struct Case {
    const char* text;
    std::optional<qint64> micros;
  };
  // An offset is subtracted to reach UTC: 03:04:05+08:00 is 19:04:05 on the day before. An offset
  // needs two digits for its hour, so "+8" is refused. Out-of-range fields carry instead of
  // failing: February 2023 has 28 days, so its day 30 is 2 March.
  const Case cases[] = {
      {"2024-01-02 03:04:05", utc(2024, 1, 2, 3, 4, 5)},
      {"2024-01-02T03:04:05+08:00", utc(2024, 1, 1, 19, 4, 5)},
      {"2024-01-02 03:04:05 -0130", utc(2024, 1, 2, 4, 34, 5)},
      {"2024-01-02T03:04:05-01", utc(2024, 1, 2, 4, 4, 5)},
      {"20240102T030405Z", utc(2024, 1, 2, 3, 4, 5)},
      {"2024-01-02 03:04:05 z", utc(2024, 1, 2, 3, 4, 5)},
      {"2024-01-02", utc(2024, 1, 2)},
      {"2024-01-02 03", utc(2024, 1, 2, 3)},
      {"2024-01-02 0304", utc(2024, 1, 2, 3, 4)},
      {"2024-01-02 03:04:05.5", utc(2024, 1, 2, 3, 4, 5, 500000)},
      {"2024-01-02 03:04:05,000123", utc(2024, 1, 2, 3, 4, 5, 123)},
      {"2024-01-02 03:04:05.1234569", utc(2024, 1, 2, 3, 4, 5, 123456)},  // beyond microseconds: cut
      {"+002024-01-02", utc(2024, 1, 2)},
      // Fields beyond their range carry into the next unit.
      {"2023-02-30", utc(2023, 3, 2)},
      {"2024-02-30", utc(2024, 3, 1)},
      {"2024-13-01", utc(2025, 1, 1)},
      {"2024-01-00", utc(2023, 12, 31)},
      {"2024-01-02 24:00:00", utc(2024, 1, 3)},
      {"2024-01-02 23:59:60", utc(2024, 1, 3)},
      // No date.
      {"", std::nullopt},
      {"yesterday", std::nullopt},
      {"2024-01-02Z", std::nullopt},  // a zone needs a time
      {"2024-1-2", std::nullopt},
      {"2024-01-02 03:04:05\n", std::nullopt},
      {" 2024-01-02", std::nullopt},
      {"2024-01-02 03:04:05 +8", std::nullopt},
      {"999999-01-01", std::nullopt},  // beyond the years a time holds
      {"-999999-01-01", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The fixture's local zone is not UTC, so a text without a zone that was taken as local time
    // would miss the expected value.
    EXPECT_EQ(parseServerTime(c.text), c.micros);
  }
}

TEST_F(RecordsTest, StoredTimesWithoutZoneAreLocal) {
  // Read as Kathmandu time: 03:04:05 less 5 hours 45 minutes is 21:19:05 on the day before.
  EXPECT_EQ(parseStoredTime("2024-01-02 03:04:05"), utc(2024, 1, 1, 21, 19, 5));
  EXPECT_EQ(parseStoredTime("2024-01-02 03:04:05.000007"), utc(2024, 1, 1, 21, 19, 5, 7));
  // The carry happens in local time first, giving 1 March 23:59:59, and only then is the offset
  // taken off, giving 18:14:59 UTC.
  EXPECT_EQ(parseStoredTime("2024-02-30 23:59:59"), utc(2024, 3, 1, 18, 14, 59));
  // A zone in the text wins over the local one, so texts written in UTC with a Z read back
  // correctly wherever they are loaded.
  EXPECT_EQ(parseStoredTime("2024-01-02 03:04:05Z"), utc(2024, 1, 2, 3, 4, 5));
  EXPECT_EQ(parseStoredTime("2024-01-02 03:04:05+01:00"), utc(2024, 1, 2, 2, 4, 5));
  EXPECT_EQ(parseStoredTime("no date"), std::nullopt);
}

TEST_F(RecordsTest, UtcTextsReadBackToTheMicrosecond) {
  struct Case {
    qint64 micros;
    const char* text;
  };
  // The fraction has three digits when the time falls on a whole millisecond and six otherwise, so
  // 1000 microseconds print as .001 and 1 as .000001. The 1969 entry is -1 microsecond: the split
  // into seconds and fraction must round down, since cutting toward zero would leave a negative
  // fraction. Years are padded to four digits but may be longer.
  const Case cases[] = {
      {utc(2024, 5, 1, 12), "2024-05-01 12:00:00.000Z"},
      {utc(2024, 5, 1, 12, 0, 0, 1000), "2024-05-01 12:00:00.001Z"},
      {utc(2024, 5, 1, 12, 0, 0, 1), "2024-05-01 12:00:00.000001Z"},
      {utc(1969, 12, 31, 23, 59, 59, 999999), "1969-12-31 23:59:59.999999Z"},
      {utc(2000, 2, 29, 7, 8, 9, 123456), "2000-02-29 07:08:09.123456Z"},
      {utc(999, 1, 1), "0999-01-01 00:00:00.000Z"},
      {utc(12345, 6, 7), "12345-06-07 00:00:00.000Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(utcTimeText(c.micros), c.text);
    // Both parsers must agree here, because the Z leaves nothing for their different default zones
    // to decide.
    EXPECT_EQ(parseStoredTime(c.text), c.micros);
    EXPECT_EQ(parseServerTime(c.text), c.micros);
  }
  // Years before the common era count astronomically: year 0, then -1.
  for (const char* text : {"0000-01-01 00:00:00.000Z", "-0044-03-15 06:00:00.000001Z"}) {
    SCOPED_TRACE(text);
    const auto micros = parseServerTime(text);
    // Ends the test before the next line would dereference an empty optional.
    ASSERT_TRUE(micros);
    EXPECT_EQ(utcTimeText(*micros), text);
  }
  // The two dates are two days apart only if year 0 has a 29 February, so the expected difference
  // is two days of 86,400 seconds in microseconds.
  EXPECT_EQ(*parseServerTime("0000-03-01") - *parseServerTime("0000-02-28"),
            2 * 86'400'000'000LL);  // a leap year
}

// ---------------------------------------------------------------------------
// Shared field rules.

TEST(RecordFields, RoleSets) {
  // Roles are split at commas, trimmed, put in lower case and kept once each in order of first
  // appearance. Empty parts count as a role: "admin,," has two, which collapse into one, and an
  // empty text gives a list with one empty role, not an empty list.
  EXPECT_EQ(roleSet("Admin, VIP"), QStringList({"admin", "vip"}));
  EXPECT_EQ(roleSet("A, b ,a"), QStringList({"a", "b"}));
  EXPECT_EQ(roleSet(""), QStringList({""}));
  EXPECT_EQ(roleSet("admin,,"), QStringList({"admin", ""}));
}

TEST(RecordFields, LocalizedNames) {
  // An empty optional as the expected name means that the text begins like a JSON map but cannot
  // be parsed. That is kept apart from an empty name, which stands for a text that is absent or
  // has no usable entry.
  struct Case {
    std::optional<QString> text;
    const char* language;
    std::optional<QString> name;
  };
  const QString names = R"({"en":"Monthly","cn":"月度"})";
  // For zh_hans the "cn" entry is taken. For en a missing or null "en" falls back to "cn", and
  // when neither is there the name is empty. A text that does not begin with a brace is itself the
  // name, even when a blank comes before the brace.
  const Case cases[] = {
      {names, "en", "Monthly"},
      {names, "zh_hans", QString::fromUtf8("月度")},
      {R"({"cn":"Only cn"})", "en", "Only cn"},
      {R"({"en":null,"cn":"cn"})", "en", "cn"},
      {R"({"de":"x"})", "en", ""},
      {R"({"en":12})", "en", "12"},
      {"Plain name", "en", "Plain name"},
      {" {not json", "en", " {not json"},  // does not begin with "{"
      {"", "en", ""},
      {std::nullopt, "en", ""},
      {"{not json", "en", std::nullopt},
      {"{}", "en", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("<absent>").toStdString() + " / " + c.language);
    EXPECT_EQ(localizedName(c.text, c.language), c.name);
  }
}

TEST(RecordFields, PathsStopOnlyAtAnEntryThatIsNoMap) {
  // Stepping into a null or missing entry gives null, so optional parts of a reply need no checks.
  // Stepping into a text or a number throws FieldReadStop; the last path fails at its third step,
  // where "b" holds 1 and not a map.
  const ordered_json map = json(R"({"a": {"b": 1}, "t": "text", "n": null})");
  EXPECT_EQ(fieldAt(map, {"a", "b"}), 1);
  EXPECT_TRUE(fieldAt(map, {"a", "c"}).is_null());
  EXPECT_TRUE(fieldAt(map, {"missing", "b"}).is_null());
  EXPECT_TRUE(fieldAt(map, {"n", "b"}).is_null());
  EXPECT_THROW(fieldAt(map, {"t", "b"}), FieldReadStop);
  EXPECT_THROW(fieldAt(map, {"a", "b", "c"}), FieldReadStop);
}

// ---------------------------------------------------------------------------
// User.

namespace {

// The uid is a number here while score and allflow are texts, so reading this reply exercises the
// conversions too. The order of its keys matters, because the text form test compares the
// beginning and the end of the printed reply.
const char* const kStatusReply = R"({
  "status": "ok",
  "token": {"id": 42, "token": "tok-1"},
  "user": {"app": "morvaleq", "uid": 1001, "oid": "o-7", "name": "ann@example.com",
           "access": {"type": "vip"}, "roles": "Admin, VIP", "score": "155",
           "endtime": "2024-06-01 00:00:00", "flow_infinite": false, "allflow": "1073741824",
           "initime": "2024-01-02T03:04:05+08:00"},
  "tokens": [{"id": 42, "device": "mac"}, {"id": 43, "device": "phone"}]
})";

}  // namespace

TEST_F(RecordsTest, StatusReplyGivesEveryField) {
  const ordered_json reply = json(kStatusReply);
  const User user = readUserFromStatus(reply);
  EXPECT_EQ(user.data, reply);
  EXPECT_EQ(user.token, "tok-1");
  EXPECT_EQ(user.tokens, reply["tokens"]);
  EXPECT_EQ(user.app, "morvaleq");
  EXPECT_EQ(user.uid, "1001");
  EXPECT_EQ(user.oid, "o-7");
  EXPECT_EQ(user.name, "ann@example.com");
  EXPECT_EQ(user.type, "vip");
  EXPECT_EQ(user.roles, QStringList({"admin", "vip"}));
  // The points are a tenth of the score with the rest cut off: "155" gives 15.
  EXPECT_EQ(user.point, 15);
  // The reply's time has no zone and is read as UTC, not in the fixture's local zone.
  EXPECT_EQ(user.endTime, utc(2024, 6, 1));
  EXPECT_EQ(user.flow, 1073741824.0);
  EXPECT_EQ(user.init, utc(2024, 1, 1, 19, 4, 5));
}

TEST_F(RecordsTest, StatusReplyFields) {
  // Scores are cut toward zero, so 19.9 gives 1 and -15 gives -1, and one too large to hold leaves
  // the default. An empty flow means unlimited, and flow_infinite sets it only as true or "true";
  // the number 1 does not. The later cases fix the reading order, because a value of the wrong
  // kind ends the reading and fields already read are kept.
  expectReads<User>(
      {
          {"no user object", R"({"status":"ok","token":{"token":"t"}})", [](User& u) { u.token = "t"; }},
          {"empty reply", "{}", [](User&) {}},
          {"type absent", R"({"user":{"access":{}}})", [](User&) {}},
          {"empty type stays empty", R"({"user":{"access":{"type":""}}})", [](User& u) { u.type = ""; }},
          {"score 15", R"({"user":{"score":15}})", [](User& u) { u.point = 1; }},
          {"score 19.9", R"({"user":{"score":19.9}})", [](User& u) { u.point = 1; }},
          {"score -15", R"({"user":{"score":"-15"}})", [](User& u) { u.point = -1; }},
          {"score no number", R"({"user":{"score":"lots"}})", [](User&) {}},
          {"score huge", R"({"user":{"score":1e300}})", [](User&) {}},
          {"unlimited (JSON true)", R"({"user":{"flow_infinite":true,"allflow":5}})",
           [](User& u) { u.flow.reset(); }},
          {"unlimited (text true)", R"({"user":{"flow_infinite":"true","allflow":5}})",
           [](User& u) { u.flow.reset(); }},
          {"flow_infinite 1 is not unlimited", R"({"user":{"flow_infinite":1,"allflow":" 5 "}})",
           [](User& u) { u.flow = 5; }},
          {"allflow malformed", R"({"user":{"allflow":"5GB"}})", [](User&) {}},
          {"empty roles text", R"({"user":{"roles":""}})", [](User& u) { u.roles = {""}; }},
          {"unreadable dates", R"({"user":{"endtime":"soon","initime":17}})", [](User&) {}},
          {"null token object", R"({"token":null,"user":{"uid":"5"}})", [](User& u) { u.uid = "5"; }},
          // Stop at the first value of the wrong kind; what came before is kept.
          {"token is a text", R"({"token":"t","user":{"uid":"5"}})", [](User&) {}},
          {"user is a text", R"({"token":{"token":"t"},"user":"ann"})", [](User& u) { u.token = "t"; }},
          {"access is a list",
           R"({"token":{"token":"t"},"user":{"uid":"5","name":"n","access":[],"score":50}})",
           [](User& u) {
             // The score comes after the access in the reading order, so its 50 never becomes
             // points although it is valid.
             u.token = "t";
             u.uid = "5";
             u.name = "n";
           }},
          {"tokens is a map", R"({"user":{"uid":"5","score":50},"tokens":{"id":1}})",
           [](User& u) {
             // The device list is read after the user's own fields, so the score of 50 has already
             // become 5 points when the map in its place ends the reading.
             u.uid = "5";
             u.point = 5;
           }},
          {"a device entry is no map", R"({"user":{"uid":"5"},"tokens":[{"id":1},"two"]})",
           [](User& u) { u.uid = "5"; }},
      },
      readUserFromStatus, keepReply);
}

TEST_F(RecordsTest, GuestReply) {
  // A guest's fields come from two maps: token gives the token, app, uid, creation time and roles,
  // and access gives the oid, type, end and flow. The top-level user and tokens are there to be
  // ignored, so name, points and device list must stay at their defaults.
  const ordered_json reply = json(R"({
    "status": "ok",
    "guest": {"token": {"token": "g-tok", "app": "morvaleq", "uid": 77, "created": "2024-04-30 10:00:00",
                        "roles": "Guest"},
              "access": {"oid": "g-1", "type": "regular", "end": "2024-05-01 10:00:00", "flow": "2048"}},
    "user": {"name": "ignored", "score": 100},
    "tokens": [{"id": 1}]
  })");
  User expected;
  expected.data = reply;
  expected.token = "g-tok";
  expected.app = "morvaleq";
  expected.uid = "77";
  expected.oid = "g-1";
  expected.type = "regular";
  expected.endTime = utc(2024, 5, 1, 10);
  expected.flow = 2048;
  expected.init = utc(2024, 4, 30, 10);
  expected.roles = {"guest"};
  EXPECT_EQ(readGuestUser(reply), expected);

  // Token is read before access, so a token of the wrong kind loses the oid as well, while a bad
  // access keeps what the token gave. The flow_infinite entry has no effect for a guest.
  expectReads<User>(
      {
          {"no guest", R"({"status":"ok"})", [](User&) {}},
          {"unlimited is not a guest's", R"({"guest":{"access":{"flow_infinite":true}}})", [](User&) {}},
          {"token is a text", R"({"guest":{"token":"g","access":{"oid":"1"}}})", [](User&) {}},
          {"access is a text", R"({"guest":{"token":{"token":"g","uid":"3"},"access":"vip"}})",
           [](User& u) {
             u.token = "g";
             u.uid = "3";
           }},
      },
      readGuestUser, keepReply);
}

TEST_F(RecordsTest, StoredUserRoundTripsWithKeysInOrder) {
  User user = readUserFromStatus(json(kStatusReply));
  // Adds 123456 microseconds to one time and exactly one millisecond to the other, so the stored
  // form is checked with both six and three digits of fraction.
  user.endTime = *user.endTime + 123456;  // to the microsecond
  user.init = *user.init + 1000;

  const ordered_json form = userToJson(user);
  EXPECT_EQ(keysOf(form), (std::vector<std::string>{"data", "token", "tokens", "app", "uid", "oid", "name",
                                                    "type", "roles", "point", "endTime", "flow", "init"}));
  EXPECT_EQ(form["endTime"], "2024-06-01 00:00:00.123456Z");
  EXPECT_EQ(form["init"], "2024-01-01 19:04:05.001Z");
  EXPECT_EQ(form["roles"], json(R"(["admin","vip"])"));
  // The form holds the points themselves, not the score, so reading it back must not divide by ten
  // again.
  EXPECT_EQ(form["point"], 15);

  // Goes through text, as storage would, so that anything lost in writing or parsing shows up in
  // the comparisons.
  const ordered_json stored = ordered_json::parse(form.dump());
  EXPECT_EQ(keysOf(stored), keysOf(form));
  EXPECT_EQ(keysOf(stored["data"]), keysOf(user.data));
  EXPECT_EQ(readUserFromStore(stored), user);

  // An unlimited flow is written as null and must read back as unlimited, not as zero.
  User unlimited;
  unlimited.flow.reset();
  unlimited.name = "guest";
  EXPECT_TRUE(userToJson(unlimited)["flow"].is_null());
  EXPECT_TRUE(userToJson(unlimited)["app"].is_null());
  EXPECT_EQ(readUserFromStore(ordered_json::parse(userToJson(unlimited).dump())), unlimited);
}

TEST_F(RecordsTest, StoredUserFields) {
  // No start function is passed, so each case states its data itself. A flow that is missing or
  // unreadable means unlimited here, while in a server reply a malformed allflow leaves the
  // default. The stop cases fix the order: data, then token, later flow, then the device list,
  // then roles.
  expectReads<User>(
      {
          {"empty map: no data, unlimited", "{}",
           [](User& u) {
             u.data = ordered_json::object();
             u.flow.reset();
           }},
          {"roles as one text", R"({"data":{"status":"ok"},"roles":"Admin,VIP","flow":0})",
           [](User& u) {
             u.data = json(R"({"status":"ok"})");
             u.roles = {"admin", "vip"};
             u.flow = 0;
           }},
          {"point and flow as texts", R"({"point":"7","flow":"2.5"})",
           [](User& u) {
             u.data = ordered_json::object();
             u.point = 7;
             u.flow = 2.5;
           }},
          {"point not whole", R"({"point":"7.5","flow":"many"})",
           [](User& u) {
             u.data = ordered_json::object();
             u.flow.reset();
           }},
          {"local and zoned times", R"({"endTime":"2024-01-02 03:04:05","init":"2024-01-02 03:04:05Z"})",
           [](User& u) {
             u.data = ordered_json::object();
             u.flow.reset();
             // This text has no zone and is taken as local time, unlike the same text in a server
             // reply; the one below it carries a Z and is not shifted.
             u.endTime = utc(2024, 1, 1, 21, 19, 5);
             u.init = utc(2024, 1, 2, 3, 4, 5);
           }},
          {"null type gives free", R"({"type":null,"name":12})",
           [](User& u) {
             u.data = ordered_json::object();
             u.flow.reset();
             u.name = "12";
           }},
          // Stop at the first value of the wrong kind.
          {"data is a text", R"({"data":"ok","token":"t","name":"n","roles":["admin"]})", [](User&) {}},
          {"token is a number", R"({"data":{"status":"ok"},"token":5,"name":"n"})",
           [](User& u) { u.data = json(R"({"status":"ok"})"); }},
          {"a device entry is no map", R"({"token":"t","flow":1,"tokens":[1],"roles":["admin"]})",
           [](User& u) {
             // One bad entry drops the whole device list, and the valid roles that follow are not
             // read either. The flow of 1 was read earlier and stays.
             u.data = ordered_json::object();
             u.token = "t";
             u.flow = 1;
           }},
          {"a role is no text", R"({"token":"t","tokens":[{"id":1}],"roles":["admin",1]})",
           [](User& u) {
             // The device list was complete before the roles were reached and is kept. Of the
             // roles nothing is kept, not even the valid "admin" before the number.
             u.data = ordered_json::object();
             u.token = "t";
             u.flow.reset();
             u.tokens = json(R"([{"id":1}])");
           }},
          {"roles is a number", R"({"token":"t","roles":1})",
           [](User& u) {
             u.data = ordered_json::object();
             u.token = "t";
             u.flow.reset();
           }},
      },
      readUserFromStore);
}

TEST_F(RecordsTest, UserTextFormHidesLoginTokens) {
  const User user = readUserFromStatus(json(kStatusReply));
  const QString text = describeUser(user);
  // Only the secret value is replaced by asterisks; the id beside it stays readable.
  EXPECT_TRUE(text.startsWith(
      "User { data: {status: ok, token: {id: 42, token: ***}, user: {app: morvaleq, uid: 1001"))
      << text.toStdString();
  EXPECT_TRUE(text.endsWith("tokens: [{id: 42, device: mac}, {id: 43, device: phone}]}}"))
      << text.toStdString();
  // The login token is held twice, in the token field and inside the kept reply, so the whole text
  // is searched and not just one place.
  EXPECT_FALSE(text.contains("tok-1"));
}

// ---------------------------------------------------------------------------
// Node.

TEST_F(RecordsTest, NodeFields) {
  // The reader is wrapped in a lambda because nodeFromJson can take a group type as a second
  // argument, and a default argument is lost when a function is passed by name. Type is the first
  // field read, so the numeric type in the last case leaves the whole node at its defaults.
  expectReads<Node>(
      {
          {"every field",
           R"({"type":"vip","id":7,"name":"Tokyo 1","host":"jp1.example.net","ip":"10.0.0.1","status_ip":"10.0.0.2",
               "port":"443","region":"jp","provider":"aws","max_online":"250","ipv6_enable":"true","disable":true,
               "ms":"1714564800000"})",
           [](Node& n) {
             n.type = "vip";
             n.id = "7";
             n.name = "Tokyo 1";
             n.host = "jp1.example.net";
             n.ip = "10.0.0.1";
             n.status_ip = "10.0.0.2";
             n.port = "443";
             n.region = "jp";
             n.provider = "aws";
             // A number with a fraction is cut here, 12.7 giving 12, whereas ms must be whole:
             // "12.5" leaves it unset.
             n.max_online = 250;
             // The flags accept the JSON value true and the text "true"; "yes" and 1 leave them
             // off.
             n.ipv6_enable = true;
             n.disable = true;
             n.ms = 1714564800000;
           }},
          {"status_ip empty takes ip", R"({"ip":"1.2.3.4","status_ip":""})",
           [](Node& n) { n.ip = n.status_ip = "1.2.3.4"; }},
          {"status_ip absent takes ip", R"({"ip":"1.2.3.4"})",
           [](Node& n) { n.ip = n.status_ip = "1.2.3.4"; }},
          {"max_online 12.7", R"({"max_online":12.7})", [](Node& n) { n.max_online = 12; }},
          {"max_online malformed", R"({"max_online":"many"})", [](Node&) {}},
          {"ipv6_enable yes, disable 1", R"({"ipv6_enable":"yes","disable":1})", [](Node&) {}},
          {"ms absent", R"({"ms":null})", [](Node&) {}},
          {"ms not whole", R"({"ms":"12.5"})", [](Node&) {}},
          {"ms negative text", R"({"ms":"-3"})", [](Node& n) { n.ms = -3; }},
          // A type that is no text stops the reading at once.
          {"numeric type", R"({"type":3,"id":"1","name":"n","ipv6_enable":true,"ms":1})", [](Node&) {}},
      },
      [](const ordered_json& map) { return nodeFromJson(map); });
}

TEST_F(RecordsTest, NodeTypeFallsBackToTheGroupType) {
  // The group type fills in only for a type that is missing or null. An empty text counts as a
  // type and is kept.
  EXPECT_EQ(nodeFromJson(json(R"({"id":"1"})"), "free").type, "free");
  EXPECT_EQ(nodeFromJson(json(R"({"type":null})"), "free").type, "free");
  EXPECT_EQ(nodeFromJson(json(R"({"type":"vip"})"), "free").type, "vip");
  EXPECT_EQ(nodeFromJson(json(R"({"type":""})"), "free").type, "");
  // A type of the wrong kind leaves even the group type out.
  EXPECT_EQ(nodeFromJson(json(R"({"type":3,"id":"1"})"), "free"), Node{});
}

TEST_F(RecordsTest, NodeRoundTripsWithKeysInOrder) {
  // Leaves out provider and status_ip and gives disable as a text, so the written form shows the
  // three outcomes: null, the address copied from ip, and a plain JSON true.
  const Node node = nodeFromJson(json(R"({"id":"7","name":"Tokyo 1","host":"jp1.example.net","ip":"10.0.0.1",
      "port":"443","region":"jp","max_online":250,"disable":"true","ms":12})"),
                                 "vip");
  const ordered_json form = nodeToJson(node);
  EXPECT_EQ(keysOf(form),
            (std::vector<std::string>{"type", "id", "name", "host", "ip", "status_ip", "port", "region",
                                      "provider", "max_online", "ipv6_enable", "disable", "ms"}));
  // Compares the exact text, which pins the order of the keys and the kind of each value: a 250
  // written as a text would fail.
  EXPECT_EQ(form.dump(),
            R"({"type":"vip","id":"7","name":"Tokyo 1","host":"jp1.example.net","ip":"10.0.0.1",)"
            R"("status_ip":"10.0.0.1","port":"443","region":"jp","provider":null,"max_online":250,)"
            R"("ipv6_enable":false,"disable":true,"ms":12})");
  // No group type is passed, because the form already carries the type.
  EXPECT_EQ(nodeFromJson(ordered_json::parse(form.dump())), node);
  EXPECT_EQ(nodeToString(node),
            "{type: vip, id: 7, name: Tokyo 1, host: jp1.example.net, ip: 10.0.0.1, status_ip: 10.0.0.1, "
            "port: 443, "
            "region: jp, provider: null, max_online: 250, ipv6_enable: false, disable: true, ms: 12}");

  Node empty;
  EXPECT_TRUE(nodeToJson(empty)["ms"].is_null());
  EXPECT_EQ(nodeFromJson(nodeToJson(empty)), empty);
}

// ---------------------------------------------------------------------------
// Plan.

TEST_F(RecordsTest, PlanFields) {
  // The price arrives as JSON text inside the JSON, and its entries are read from the parsed map.
  // The bonus time is time less time_display: 37 - 30 = 7, or the full 30 when there is no price.
  // The reader's order decides what survives a bad price: id and weight are kept, name and time
  // are not.
  expectReads<Plan>(
      {
          {"every field",
           R"({"id":"p1","pid":12,"type":"vip","method":"alipay","name":"Monthly","weight":"50",
           "price":"{\"rmb\":990,\"rmb_display\":\"1290\",\"time_display\":30,\"popular\":true,\"recommended\":\"true\"}",
           "time":37,"flow":"1073741824","link":"3","desc":"Fast"})",
           [](Plan& p) {
             p.id = "p1";
             p.pid = "12";
             p.type = "vip";
             p.method = "alipay";
             p.name = "Monthly";
             p.weight = 50;
             p.price = json(
                 R"({"rmb":990,"rmb_display":"1290","time_display":30,"popular":true,"recommended":"true"})");
             p.rmb = 990;
             p.rmb_display = 1290;
             p.time_display = 30;
             // The flags inside the price count only as JSON true. The text "true" given for
             // recommended leaves that flag at its default, unlike the flags of a node.
             p.popular = true;
             p.time = 37;
             p.bonusTime = 7;
             p.flow = 1073741824;
             p.link = 3;
             p.desc = "Fast";
           }},
          {"ID when id is absent", R"({"ID":5})",
           [](Plan& p) {
             p.id = "5";
             // A missing price is read as an empty map, which is not the same as the default
             // record's price.
             p.price = ordered_json::object();
           }},
          {"id wins over ID", R"({"id":"a","ID":"b"})",
           [](Plan& p) {
             p.id = "a";
             p.price = ordered_json::object();
           }},
          {"weight absent or malformed", R"({"weight":"heavy"})",
           [](Plan& p) { p.price = ordered_json::object(); }},
          {"time without price", R"({"time":"30.9"})",
           [](Plan& p) {
             p.price = ordered_json::object();
             p.time = 30;
             p.bonusTime = 30;
           }},
          {"price null", R"({"price":"null","time":5})",
           [](Plan& p) {
             // The text "null" parses, so the reading goes on to the time, but the price stays at
             // its default and does not become an empty map.
             p.time = 5;
             p.bonusTime = 5;
           }},
          {"desc as an object is its JSON text", R"({"desc":{"en":"x"}})",
           [](Plan& p) {
             p.price = ordered_json::object();
             p.desc = R"({"en":"x"})";
           }},
          // Stop at the first failure; what came before is kept.
          {"price as an object", R"({"id":"p","weight":10,"price":{"rmb":990},"time":37,"name":"n"})",
           [](Plan& p) {
             // Only JSON text is accepted for the price. A ready-made map ends the reading just as
             // malformed text does.
             p.id = "p";
             p.weight = 10;
           }},
          {"price malformed", R"({"id":"p","price":"{rmb:990}","name":"n"})", [](Plan& p) { p.id = "p"; }},
          {"price a list", R"({"id":"p","price":"[990]","name":"n"})", [](Plan& p) { p.id = "p"; }},
      },
      readPlan);
}

TEST_F(RecordsTest, AJsonTextNestedFarTooDeepReadsAsAMalformedOne) {
  // This many nested lists is valid JSON by its grammar, but code that recurses once per level
  // could exhaust the stack on it.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  // Takes the map by value, so the base maps below stay unchanged between calls. Assigning to a
  // key that already exists keeps its position in the ordered map.
  const auto withField = [](ordered_json map, const char* key, const std::string& text) {
    map[key] = text;
    return map;
  };
  const ordered_json plan{{"id", "p"}, {"weight", 10}, {"price", ""}, {"name", "n"}};
  EXPECT_EQ(readPlan(withField(plan, "price", "{\"rmb\":" + deep + "}")),
            readPlan(withField(plan, "price", "{rmb:990}")));
  const ordered_json access{{"oid", "o"}, {"name", ""}, {"type", "vip"}, {"payamount", R"({"rmb":"1200.9"})"}};
  // Each deep text is compared with a plainly bad one in the same field, so the expected result is
  // whatever the reader does for malformed input there: a bad name skips fields, a bad amount does
  // not.
  EXPECT_EQ(readAccess(withField(access, "name", "{\"en\":" + deep + "}")),
            readAccess(withField(access, "name", "{broken")));
  EXPECT_EQ(readAccess(withField(access, "payamount", "{\"rmb\":" + deep + "}")),
            readAccess(withField(access, "payamount", "[1200]")));
  // The comparisons above would also hold if both readings came back empty; this shows that the
  // fields before the amount were really read.
  EXPECT_EQ(readAccess(withField(access, "payamount", "{\"rmb\":" + deep + "}")).oid, "o");
}

TEST_F(RecordsTest, StoreProductIdsOnlyInStoreChannelBuilds) {
  struct Case {
    const char* desc;
    QStringList ids;
  };
  // The ids are the list under the application's own key: the number 12 becomes a text, the
  // repeated id is kept once and the other key is ignored. Something other than a list there, or a
  // description that is no JSON map, gives no ids.
  const Case cases[] = {
      {R"("{\"morvaleq\":[\"com.morvaleq.month\",12,\"com.morvaleq.month\"],\"other\":[\"x\"]}")",
       {"com.morvaleq.month", "12"}},
      {R"("{\"morvaleq\":\"com.morvaleq.month\"}")", {}},
      {R"("{\"other\":[\"x\"]}")", {}},
      {R"("[\"com.morvaleq.month\"]")", {}},
      {R"("not json")", {}},
      {"null", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.desc);
    // The description goes in as raw JSON, with its quotes already in the table, so the last case
    // is a real null and not the text "null".
    const ordered_json map = json((std::string(R"({"id":"p","name":"n","desc":)") + c.desc + "}").c_str());
    // The same map is read under both settings. The reader checks the setting at the time of
    // reading, so changing it later does not alter a plan already read.
    appValues().isStoreChannelBuild = false;
    EXPECT_TRUE(readPlan(map).productIds.isEmpty());
    appValues().isStoreChannelBuild = true;
    const Plan plan = readPlan(map);
    EXPECT_EQ(plan.productIds, c.ids);
    // A description that yields no ids must not end the reading or cost the plan its other fields.
    EXPECT_EQ(plan.id, "p");
    EXPECT_EQ(plan.name, "n");
  }
}

TEST_F(RecordsTest, PlanNameFollowsTheCurrentLanguage) {
  // The plan keeps the name as raw text and resolves it on each call, so the change of language
  // below takes effect without reading the plan again. An access resolves its name once, when it
  // is read.
  Plan plan = readPlan(json(R"({"name":"{\"en\":\"Monthly\",\"cn\":\"月度\"}"})"));
  EXPECT_EQ(planLocalizedName(plan), "Monthly");
  appValues().currentLanguage = "zh_hans";
  EXPECT_EQ(planLocalizedName(plan), QString::fromUtf8("月度"));
  EXPECT_EQ(plan.name, R"({"en":"Monthly","cn":"月度"})");

  // Begins like a map but cannot be parsed. Where localizedName reports that with an empty
  // optional, the plan's name comes out as an empty text.
  plan.name = "{\"en\": broken";
  EXPECT_EQ(planLocalizedName(plan), "");
  plan.name = "Plain";
  EXPECT_EQ(planLocalizedName(plan), "Plain");
  plan.name.reset();
  EXPECT_EQ(planLocalizedName(plan), "");
}

TEST_F(RecordsTest, PlanRoundTripsWithKeysInOrder) {
  // Has to be set before the plan is read, and stays set for the second reading below, so that
  // both fill the product ids from the description.
  appValues().isStoreChannelBuild = true;
  Plan plan = readPlan(json(R"({"id":"p1","pid":"12","type":"vip","method":"appstore","name":"Monthly",
      "weight":50.5,"price":"{\"rmb\":990,\"time_display\":30,\"popular\":true}","time":37,"flow":5,"link":3,
      "desc":"{\"morvaleq\":[\"com.morvaleq.month\"]}"})"));
  // Attached by hand, because readPlan does not set it. It is not written to the JSON form either.
  plan.storeProduct = StoreProduct{.id = "com.morvaleq.month",
                                   .name = "Monthly",
                                   .priceText = "US\n$4.99",
                                   .priceJson = R"({"rmb": 990, "usd": 499})"};

  const ordered_json form = planToJson(plan);
  // The type, the product ids and the store product are not in the form. The ids come back when
  // the description is read again; the other two are lost.
  EXPECT_EQ(keysOf(form), (std::vector<std::string>{"id", "pid", "name", "weight", "price", "method", "rmb",
                                                    "rmb_display", "time_display", "popular", "recommended",
                                                    "time", "bonusTime", "flow", "link", "desc"}));
  EXPECT_EQ(form["price"], json(R"({"rmb":990,"time_display":30,"popular":true})"));
  EXPECT_EQ(form["bonusTime"], 7);

  // The form writes the price as an object, where the server sends its JSON text.
  ordered_json reply = ordered_json::parse(form.dump());
  // Turns the price back into JSON text, since readPlan stops at a price that is already an
  // object.
  reply["price"] = reply["price"].dump();
  Plan expected = plan;
  // Removes from the expected plan what the form does not carry, so the comparison covers the
  // fields that do survive.
  expected.type.reset();
  expected.storeProduct.reset();
  EXPECT_EQ(readPlan(reply), expected);

  EXPECT_EQ(
      describePlan(plan),
      "Plan { id p1, pid 12, name Monthly, weight 50.5, price {rmb: 990, time_display: 30, popular: true}, "
      "method appstore, rmb 990, rmb_display 0, time_display 30, popular true, recommended false, time 37, "
      "bonusTime 7, flow 5, link 3, desc {\"morvaleq\":[\"com.morvaleq.month\"]} }");
}

TEST(StoreProductPrice, CurrencyLettersStandOnTheirOwnLine) {
  // The break goes after the leading ASCII letters, and the rest is kept unchanged, including the
  // blank after "CHF". A text that starts with a symbol or a letter outside ASCII gets no break.
  EXPECT_EQ(withCurrencyLettersOnOwnLine("US$4.99"), "US\n$4.99");
  EXPECT_EQ(withCurrencyLettersOnOwnLine("CHF 5.00"), "CHF\n 5.00");
  EXPECT_EQ(withCurrencyLettersOnOwnLine("$4.99"), "$4.99");
  EXPECT_EQ(withCurrencyLettersOnOwnLine(QString::fromUtf8("€4,99")), QString::fromUtf8("€4,99"));
  EXPECT_EQ(withCurrencyLettersOnOwnLine(QString::fromUtf8("Ä4")), QString::fromUtf8("Ä4"));
  EXPECT_EQ(withCurrencyLettersOnOwnLine(""), "");
}

// ---------------------------------------------------------------------------
// Access.

TEST_F(RecordsTest, AccessFields) {
  // A missing type empties the field, although a default Access starts with an empty text there,
  // so those cases reset it. A missing amount gives an empty map, while an amount of the wrong
  // form leaves the default. Neither kind of bad amount ends the reading.
  expectReads<Access>(
      {
          {"every field",
           R"({"oid":"o-1","name":"{\"en\":\"Monthly\",\"cn\":\"月度\"}","type":"vip","state":"Enable","payno":"P-9",
           "paytime":"2024-04-01 08:00:00","payamount":"{\"rmb\":1200,\"usd\":199}","time":"30","end":"2024-05-01 12:01:30.5",
           "link":2})",
           [](Access& a) {
             a.oid = "o-1";
             a.name = "Monthly";
             a.type = "vip";
             a.state = "Enable";
             a.payNum = "P-9";
             a.payTime = utc(2024, 4, 1, 8);
             a.payAmount = json(R"({"rmb":1200,"usd":199})");
             a.rmb = 1200;
             a.time = 30;
             a.end = utc(2024, 5, 1, 12, 1, 30, 500000);
             // The end is 90.5 seconds after the fixture's clock and the half second is cut. For
             // an end already past, or less than a second away, the cases below expect the default
             // to remain.
             a.remainingSeconds = 90;
             a.link = 2;
           }},
          {"absent type and name", R"({"oid":"o"})",
           [](Access& a) {
             a.oid = "o";
             a.type.reset();
             a.payAmount = ordered_json::object();
           }},
          {"end in the past", R"({"end":"2024-05-01 11:59:59"})",
           [](Access& a) {
             a.type.reset();
             a.end = utc(2024, 5, 1, 11, 59, 59);
             a.payAmount = ordered_json::object();
           }},
          {"less than a second left", R"({"end":"2024-05-01 12:00:00.999"})",
           [](Access& a) {
             a.type.reset();
             a.end = utc(2024, 5, 1, 12, 0, 0, 999000);
             a.payAmount = ordered_json::object();
           }},
          {"payamount as an object", R"({"oid":"o","payamount":{"rmb":1200}})",
           [](Access& a) {
             a.oid = "o";
             a.type.reset();
           }},
          {"payamount malformed or a list", R"({"payamount":"[1200]"})", [](Access& a) { a.type.reset(); }},
          // A malformed name skips the rest of the fields, but not the amount.
          {"name malformed",
           R"({"oid":"o","name":"{broken","type":"vip","payamount":"{\"rmb\":\"1200.9\"}"})",
           [](Access& a) {
             // The type is kept although it follows the name in the map: the order of reading is
             // the reader's own. The amount is read in spite of the bad name, and its "1200.9" is
             // cut to 1200.
             a.oid = "o";
             a.type = "vip";
             a.payAmount = json(R"({"rmb":"1200.9"})");
             a.rmb = 1200;
           }},
      },
      readAccess);
}

TEST_F(RecordsTest, AccessNameIsResolvedOnceWhenRead) {
  const ordered_json map = json(R"({"name":"{\"en\":\"Monthly\",\"cn\":\"月度\"}"})");
  appValues().currentLanguage = "zh_hans";
  const Access access = readAccess(map);
  // Switching the language after the reading must not change the access already read; only reading
  // the map again gives the English name.
  appValues().currentLanguage = "en";
  EXPECT_EQ(access.name, QString::fromUtf8("月度"));
  EXPECT_EQ(readAccess(map).name, "Monthly");
}

TEST_F(RecordsTest, AccessJsonFormKeepsItsOwnKeysInOrder) {
  // The end is midnight at +05:45, which is 18:15 on the day before in UTC. The payment time has
  // 250 microseconds, so its written form needs six digits.
  const Access access = readAccess(json(R"({"oid":"o-1","name":"Monthly","type":"vip","state":"enable",
      "payno":"P-9","paytime":"2024-04-01 08:00:00.000250","payamount":"{\"rmb\":1200}","time":30,
      "end":"2024-06-01T00:00:00+05:45","link":2})"));
  const ordered_json form = ordered_json::parse(accessToJson(access).dump());
  // The form uses the record's own names, such as payNum where the server sends payno, so it is
  // not input for readAccess. The remaining seconds are left out, as they depend on the clock.
  EXPECT_EQ(keysOf(form), (std::vector<std::string>{"oid", "name", "type", "state", "payNum", "payTime",
                                                    "payAmount", "rmb", "time", "end", "link"}));
  EXPECT_EQ(form, json(R"({"oid":"o-1","name":"Monthly","type":"vip","state":"enable","payNum":"P-9",
      "payTime":"2024-04-01 08:00:00.000250Z","payAmount":{"rmb":1200},"rmb":1200,"time":30,
      "end":"2024-05-31 18:15:00.000Z","link":2})"));
  // The written times end in Z, so the stored-time parser recovers the exact values whatever the
  // local zone is.
  EXPECT_EQ(parseStoredTime(QString::fromStdString(form["payTime"].get<std::string>())), access.payTime);
  EXPECT_EQ(parseStoredTime(QString::fromStdString(form["end"].get<std::string>())), access.end);

  const ordered_json empty = accessToJson(Access{});
  EXPECT_TRUE(empty["payTime"].is_null());
  EXPECT_TRUE(empty["payAmount"].is_null());
  // An untouched access has an empty text as its type, which is written as such, whereas an unset
  // time or amount becomes null.
  EXPECT_EQ(empty["type"], "");

  // The text form has an order of its own, with the state last, and writes maps without quotes.
  EXPECT_EQ(
      describeAccess(access),
      "Access { oid: o-1, name: Monthly, type: vip, payNum: P-9, payTime: 2024-04-01 08:00:00.000250Z, "
      "payAmount: {rmb: 1200}, rmb: 1200, time: 30, end: 2024-05-31 18:15:00.000Z, link: 2, state: enable }");
}
