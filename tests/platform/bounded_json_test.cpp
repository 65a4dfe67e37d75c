/*
 * Runs tables of JSON texts through the nesting check, the quick reader and parseBoundedJson,
 * which returns a discarded value and a reason when it refuses a text. The library's own parser
 * serves as the reference: for the same text both must refuse, or both must give the same value.
 * The reader is also called directly, because the result of parseBoundedJson alone does not show
 * whether the reader decided or left the text to the library.
 */
#include "platform/core/bounded_json.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/same_json.h"

namespace morvaleq {
namespace {

std::string nested(int depth, char open = '[', char close = ']') {
  // A depth of 3 gives "[[[]]]", so the depth is also the highest number of brackets open at once.
  return std::string(depth, open) + std::string(depth, close);
}

// An object of `count` members whose keys are k0, k1, ... as `keyOf` numbers them, the values counting up.
std::string objectOf(int count, int (*keyOf)(int), const char* close = "}") {
  // With two members numbered as they come this gives {"k0":0,"k1":1}. An empty `close` leaves the
  // object open, so that a caller can append further members and close it itself.
  std::string text = "{";
  for (int i = 0; i < count; ++i)
    text += (i ? ",\"k" : "\"k") + std::to_string(keyOf(i)) + "\":" + std::to_string(i);
  return text + close;
}

struct NestingCase {
  const char* name;
  std::string text;
  bool refused;
};

TEST(BoundedJson, RefusesOnlyWhatNestsPastTheLimit) {
  const std::string deepInString = "[\"" + std::string(1000, '[') + "\"]";
  // The text starts with [, a quote and an escaped quote. A scan that took the escaped quote for
  // the end of the string would count the 1000 braces after it.
  const std::string escapedQuote = "[\"\\\"" + std::string(1000, '{') + "\"]";
  // The rows work by what is open at one time, not by the total. 40 arrays and 30 objects make 70
  // open levels, past the limit of 64, while two siblings of 60 inside one array never pass 61.
  // Where one outer bracket stands before nested(kMaxJsonNesting), the sum is 65 and the text is
  // refused. Rows with a NUL give their length, because a std::string made from a plain literal
  // would end at the NUL.
  const NestingCase cases[] = {
      {"at the limit", nested(kMaxJsonNesting), false},
      {"one past the limit", nested(kMaxJsonNesting + 1), true},
      {"objects count as arrays do", std::string(40, '[') + std::string(30, '{') + "}", true},
      {"an object one past the limit",
       std::string(kMaxJsonNesting, '[') + "{}" + std::string(kMaxJsonNesting, ']'), true},
      {"brackets inside strings", deepInString, false},
      {"an escaped quote does not end the string", escapedQuote, false},
      {"an escaped backslash before the quote ends it", "[\"a\\\\\"," + nested(kMaxJsonNesting), true},
      {"an escaped backslash and an escaped quote do not", "[\"\\\\\\\"" + nested(kMaxJsonNesting) + "\"]",
       false},
      {"a string left open hides the rest", "[\"" + nested(kMaxJsonNesting + 1), false},
      {"an empty string", "[\"\"," + nested(kMaxJsonNesting) + "]", true},
      {"siblings do not add up", "[" + nested(60) + "," + nested(60) + "]", false},
      {"stray closers do not lower the count below zero", "]]]]" + nested(kMaxJsonNesting + 1), true},
      {"a hundred thousand levels", nested(100000), true},
      {"a NUL ends the text", std::string("[]\0", 3) + nested(kMaxJsonNesting + 1), false},
      {"a NUL inside a string does not", std::string("[\"\0\",", 5) + nested(kMaxJsonNesting + 1) + "]",
       true},
  };
  for (const auto& c : cases) {
    // An empty reason means that the text is within the limit; it need not be valid JSON.
    EXPECT_EQ(!jsonNestingError(c.text).empty(), c.refused) << c.name;
    // The quick reader counts alike, so that it never takes what the check would refuse.
    nlohmann::ordered_json quick;
    // Refused rows alone are held to this, as some of the others are not valid JSON, such as the
    // string left open. Declined and Malformed are both acceptable here.
    if (c.refused) {
      EXPECT_NE(JsonReader<nlohmann::ordered_json>(c.text, kMaxJsonNesting).read(quick), JsonReading::Taken)
          << c.name;
    }
  }
}

TEST(BoundedJson, ParsesWithinTheLimitAndExplainsRefusals) {
  // Starts non-empty to show that a successful parse clears the reason of an earlier one.
  std::string error = "stale";
  auto parsed = parseBoundedJson(R"({"a":[1,{"b":null}]})", &error);
  ASSERT_FALSE(parsed.is_discarded());
  EXPECT_TRUE(error.empty());
  EXPECT_EQ(parsed["a"][1].size(), 1u);

  parsed = parseBoundedJson(nested(100000), &error);
  EXPECT_TRUE(parsed.is_discarded());
  EXPECT_NE(error.find("deeper than 64"), std::string::npos) << error;
  // JSON, only deeper than the reader may go: it is the library's to judge.
  nlohmann::ordered_json quick;
  EXPECT_EQ(JsonReader<nlohmann::ordered_json>(nested(3), 2).read(quick), JsonReading::Declined);

  parsed = parseBoundedJson("{\"a\":", &error);
  EXPECT_TRUE(parsed.is_discarded());
  EXPECT_EQ(error, "not valid JSON");

  // The unordered flavour, as the frames use.
  auto frame = parseBoundedJson<nlohmann::json>(R"({"z":1,"a":2})");
  // nlohmann::json sorts its keys, so "a" comes first although the text gives "z" first; the
  // ordered flavour would keep "z" in front.
  EXPECT_EQ(frame.begin().key(), "a");
}

// A row states the reader's verdict and no expected value, since the value comes from the library.
struct ReadCase {
  const char* name;
  std::string text;
  JsonReading reading;  // what the quick reader makes of it within the nesting limit
};

// Every text gives what the library's parser gives, and the reader decides
// every one itself.
TEST(BoundedJson, ReadsAsTheLibraryDoes) {
  constexpr auto taken = JsonReading::Taken, malformed = JsonReading::Malformed;
  // The rows sit on both sides of each border. 18446744073709551615 is the largest unsigned 64-bit
  // number; one more is still taken, as a double, whereas a 1 with 400 zeros exceeds a double and
  // is refused. A fraction too small for a double is taken, one too large is not. Keys numbered i
  // * 7 % 23 give 23 distinct keys for 60 members: k0 comes at 0, 23 and 46, so it stays first and
  // ends with 46.
  const ReadCase cases[] = {
      {"a node list", R"({"status":"ok","node":{"vip":[{"id":"n-1","port":"443","disable":false,"ms":20}]}})",
       taken},
      {"blanks everywhere", " \t\r\n{ \"a\" : [ 1 , 2 ] , \"b\" : { } , \"c\" : [ ] }\n", taken},
      {"scalars at the top", "\"text\"", taken},
      {"literals", "[true,false,null]", taken},
      {"a key given twice keeps its place and its last value", R"({"a":1,"b":2,"a":3})", taken},
      {"past a few members, keys given again and again", objectOf(60, [](int i) { return i * 7 % 23; }),
       taken},
      {"whole numbers: unsigned, signed, both ends", "[0,-0,18446744073709551615,-9223372036854775808]",
       taken},
      {"fractions and exponents", "[1.5,-0.0,1e5,1E-5,2.5e+3,1.7976931348623157e308,5e-324]", taken},
      {"escapes", R"(["\"\\\/\b\f\n\r\t","\u0000\u00e9\u20ac","\ud83d\ude00"])", taken},
      {"UTF-8 of every length",
       "[\"\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf\"]", taken},
      {"nested to the limit",
       std::string(kMaxJsonNesting - 1, '[') + "{}" + std::string(kMaxJsonNesting - 1, ']'), taken},
      {"a byte-order mark", "\xef\xbb\xbf{\"a\":1}", taken},
      {"a byte-order mark cut short", "\xef\xbb{\"a\":1}", malformed},
      {"a byte-order mark after a blank", " \xef\xbb\xbf{\"a\":1}", malformed},
      {"a whole number past 64 bits", "[1,18446744073709551616,2]", taken},
      {"a negative one past 64 bits", "[-9223372036854775809]", taken},
      {"a whole number past a double", "[1" + std::string(400, '0') + "]", malformed},
      {"a fraction too small for a double", "[1e-400]", taken},
      {"a fraction too large for a double", "[1e400]", malformed},
      {"empty", "", malformed},
      {"trailing text", "{} {}", malformed},
      {"a trailing comma", "[1,]", malformed},
      {"a leading zero", "[01]", malformed},
      {"a leading zero after a minus", "[-01]", malformed},
      {"a minus alone", "[-]", malformed},
      {"a plus sign", "[+1]", malformed},
      {"a form feed is no blank", "[1,\f2]", malformed},
      {"a bare fraction", "[.5]", malformed},
      {"a fraction without digits", "[1.]", malformed},
      {"a comment", "[1/*x*/]", malformed},
      {"a single quote", "['a']", malformed},
      {"a key that is no text", "{1:2}", malformed},
      {"a control character in a text", "[\"a\nb\"]", malformed},
      {"an unknown escape", R"(["\x41"])", malformed},
      {"a lone low surrogate", R"(["\udc00"])", malformed},
      {"a high surrogate without its pair", R"(["\ud800x"])", malformed},
      {"a high surrogate before one that is not low", R"(["\ud800\ue000"])", malformed},
      {"two high surrogates", R"(["\udbff\udbff"])", malformed},
      {"a short escape", R"(["\u12"])", malformed},
      {"an overlong form", "[\"\xc0\xaf\"]", malformed},
      {"an encoded surrogate", "[\"\xed\xa0\x80\"]", malformed},
      {"past U+10FFFF", "[\"\xf4\x90\x80\x80\"]", malformed},
      {"a cut sequence", "[\"\xe2\x82\"]", malformed},
      {"a text left open", "[\"abc", malformed},
      {"a literal cut short", "[tru]", malformed},
      {"a NUL after the value ends the text", std::string("{} \0{", 5), taken},
      {"a NUL inside the value", std::string("[1,\0]", 5), malformed},
  };
  for (const auto& c : cases) {
    // The last argument turns exceptions off, so bad text gives a discarded value. Passing
    // iterators hands over the full length, including what follows a NUL.
    const auto library = nlohmann::ordered_json::parse(c.text.begin(), c.text.end(), nullptr, false);
    const auto read = parseBoundedJson(c.text);
    EXPECT_EQ(read.is_discarded(), library.is_discarded()) << c.name;
    // A refused text has no value to compare; the verdicts have just been compared above.
    if (!library.is_discarded()) {
      EXPECT_TRUE(testing::sameJson(read, library)) << c.name << ": " << read.dump();
    }
    const auto unordered = parseBoundedJson<nlohmann::json>(c.text);
    EXPECT_TRUE(
        testing::sameJson(unordered, nlohmann::json::parse(c.text.begin(), c.text.end(), nullptr, false)))
        << c.name;
    nlohmann::ordered_json quick;
    // Holds the reader to its own verdict: a Declined would go unnoticed in the comparisons above
    // if the library then gave the right answer.
    EXPECT_EQ(JsonReader<nlohmann::ordered_json>(c.text, kMaxJsonNesting).read(quick), c.reading) << c.name;
  }
}

// `changed` must be in rising order of position, because the check walks it once alongside the
// members. The position is also the key's number, except for the extra member behind the numbered
// ones.
struct ManyMembersCase {
  const char* name;
  std::string text;
  size_t members;                                               // 0: refused
  std::vector<std::pair<int, nlohmann::ordered_json>> changed;  // members whose value is not their number
};

// An ordered object finds a key by a scan of the keys before it, so that
// adding members one by one takes minutes at this size; the reader must not,
// whether it takes the text or refuses it. Member i is "ki":i unless changed.
TEST(BoundedJson, ReadsObjectsOfManyMembersAsTheLibraryDoes) {
  // Scanning the earlier keys for each new member would come to about 200000 * 200000 / 2, or 20
  // billion, key comparisons.
  constexpr int kKeys = 200000;
  const std::string open = objectOf(
      kKeys, [](int i) { return i; }, "");
  // In the second row k5 is given again twice, as -1 and then as [], and must end as [] in its
  // first place; repeated keys add no members, so the size stays at kKeys. In the third, "big" is
  // one more member at position kKeys, and its number, one past the unsigned 64-bit range, is
  // expected as a double.
  const ManyMembersCase cases[] = {
      {"distinct keys", open + "}", kKeys, {}},
      {"keys given again keep their first place and take their last value",
       open + R"(,"k5":-1,"k0":"last","k5":[]})",
       kKeys,
       {{0, "last"}, {5, nlohmann::ordered_json::array()}}},
      {"a byte-order mark and a number past 64 bits",
       "\xef\xbb\xbf" + open + R"(,"big":18446744073709551616})",
       kKeys + 1,
       {{kKeys, 18446744073709551616.0}}},
      {"a trailing comma", open + ",}", 0, {}},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto read = parseBoundedJson(c.text, &error);
    if (!c.members) {
      EXPECT_TRUE(read.is_discarded()) << c.name;
      EXPECT_EQ(error, kNotJsonReason) << c.name;
      // Refused by the reader itself, not left to the library.
      nlohmann::ordered_json quick;
      EXPECT_EQ(JsonReader<nlohmann::ordered_json>(c.text, kMaxJsonNesting).read(quick),
                JsonReading::Malformed)
          << c.name;
      continue;
    }
    // Stops the test on a wrong size, since the walk below names its keys by position.
    ASSERT_EQ(read.size(), c.members) << c.name;
    auto changed = c.changed.begin();
    int i = 0;
    for (auto it = read.begin(); it != read.end(); ++it, ++i) {
      // `changed` points at the next exception still ahead and moves on only when its position is
      // reached, so one pass over both sequences is enough.
      const bool isChanged = changed != c.changed.end() && changed->first == i;
      const std::string key = i < kKeys ? "k" + std::to_string(i) : "big";
      // unsigned(i) gives the number type the library uses for whole numbers without a minus sign.
      const nlohmann::ordered_json value =
          isChanged ? (changed++)->second : nlohmann::ordered_json(unsigned(i));
      if (it.key() != key || !testing::sameJson(it.value(), value)) {
        ADD_FAILURE() << c.name << ": member " << i << " is " << it.key() << ": " << it.value().dump();
        // One misplaced member would shift those behind it, so the first mismatch is reported and
        // the rest left out.
        break;
      }
    }
  }
}

}  // namespace
}  // namespace morvaleq
