#include "platform/core/bounded_json.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/same_json.h"

namespace morvaleq {
namespace {

std::string nested(int depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

struct NestingCase {
  const char* name;
  std::string text;
  bool refused;
};

TEST(BoundedJson, RefusesOnlyWhatNestsPastTheLimit) {
  const std::string deepInString = "[\"" + std::string(1000, '[') + "\"]";
  const std::string escapedQuote = "[\"\\\"" + std::string(1000, '{') + "\"]";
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
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!jsonNestingError(c.text).empty(), c.refused) << c.name;
    // The quick reader counts alike, so that it never takes what the check would refuse.
    nlohmann::ordered_json quick;
    if (c.refused)
      EXPECT_FALSE(JsonReader<nlohmann::ordered_json>(c.text, kMaxJsonNesting).read(quick)) << c.name;
  }
}

TEST(BoundedJson, ParsesWithinTheLimitAndExplainsRefusals) {
  std::string error = "stale";
  auto parsed = parseBoundedJson(R"({"a":[1,{"b":null}]})", &error);
  ASSERT_FALSE(parsed.is_discarded());
  EXPECT_TRUE(error.empty());
  EXPECT_EQ(parsed["a"][1].size(), 1u);

  parsed = parseBoundedJson(nested(100000), &error);
  EXPECT_TRUE(parsed.is_discarded());
  EXPECT_NE(error.find("deeper than 64"), std::string::npos) << error;

  parsed = parseBoundedJson("{\"a\":", &error);
  EXPECT_TRUE(parsed.is_discarded());
  EXPECT_EQ(error, "not valid JSON");

  // The unordered flavour, as the frames use.
  auto frame = parseBoundedJson<nlohmann::json>(R"({"z":1,"a":2})");
  EXPECT_EQ(frame.begin().key(), "a");
}

struct ReadCase {
  const char* name;
  std::string text;
  bool quick;  // the quick reader takes it on (else the library's parser decides)
};

// Every text gives what the library's parser gives, whichever of the two read it.
TEST(BoundedJson, ReadsAsTheLibraryDoes) {
  const ReadCase cases[] = {
      {"a node list", R"({"status":"ok","node":{"vip":[{"id":"n-1","port":"443","disable":false,"ms":20}]}})",
       true},
      {"blanks everywhere", " \t\r\n{ \"a\" : [ 1 , 2 ] , \"b\" : { } , \"c\" : [ ] }\n", true},
      {"scalars at the top", "\"text\"", true},
      {"literals", "[true,false,null]", true},
      {"a key given twice keeps its place and its last value", R"({"a":1,"b":2,"a":3})", true},
      {"whole numbers: unsigned, signed, both ends", "[0,-0,18446744073709551615,-9223372036854775808]",
       true},
      {"fractions and exponents", "[1.5,-0.0,1e5,1E-5,2.5e+3,1.7976931348623157e308,5e-324]", true},
      {"escapes", R"(["\"\\\/\b\f\n\r\t","\u0000\u00e9\u20ac","\ud83d\ude00"])", true},
      {"UTF-8 of every length",
       "[\"\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf\"]", true},
      {"nested to the limit",
       std::string(kMaxJsonNesting - 1, '[') + "{}" + std::string(kMaxJsonNesting - 1, ']'), true},
      {"a byte-order mark", "\xef\xbb\xbf{\"a\":1}", false},
      {"a whole number past 64 bits", "[18446744073709551616]", false},
      {"a negative one past 64 bits", "[-9223372036854775809]", false},
      {"a fraction too small for a double", "[1e-400]", false},
      {"a fraction too large for a double", "[1e400]", false},
      {"empty", "", false},
      {"trailing text", "{} {}", false},
      {"a trailing comma", "[1,]", false},
      {"a leading zero", "[01]", false},
      {"a leading zero after a minus", "[-01]", false},
      {"a minus alone", "[-]", false},
      {"a plus sign", "[+1]", false},
      {"a form feed is no blank", "[1,\f2]", false},
      {"a bare fraction", "[.5]", false},
      {"a fraction without digits", "[1.]", false},
      {"a comment", "[1/*x*/]", false},
      {"a single quote", "['a']", false},
      {"a key that is no text", "{1:2}", false},
      {"a control character in a text", "[\"a\nb\"]", false},
      {"an unknown escape", R"(["\x41"])", false},
      {"a lone low surrogate", R"(["\udc00"])", false},
      {"a high surrogate without its pair", R"(["\ud800x"])", false},
      {"a high surrogate before one that is not low", R"(["\ud800\ue000"])", false},
      {"two high surrogates", R"(["\udbff\udbff"])", false},
      {"a short escape", R"(["\u12"])", false},
      {"an overlong form", "[\"\xc0\xaf\"]", false},
      {"an encoded surrogate", "[\"\xed\xa0\x80\"]", false},
      {"past U+10FFFF", "[\"\xf4\x90\x80\x80\"]", false},
      {"a cut sequence", "[\"\xe2\x82\"]", false},
      {"a text left open", "[\"abc", false},
      {"a literal cut short", "[tru]", false},
      {"a NUL after the value", std::string("{}\0", 3), false},
  };
  for (const auto& c : cases) {
    const auto library = nlohmann::ordered_json::parse(c.text.begin(), c.text.end(), nullptr, false);
    const auto read = parseBoundedJson(c.text);
    EXPECT_EQ(read.is_discarded(), library.is_discarded()) << c.name;
    if (!library.is_discarded())
      EXPECT_TRUE(testing::sameJson(read, library)) << c.name << ": " << read.dump();
    const auto unordered = parseBoundedJson<nlohmann::json>(c.text);
    EXPECT_TRUE(
        testing::sameJson(unordered, nlohmann::json::parse(c.text.begin(), c.text.end(), nullptr, false)))
        << c.name;
    nlohmann::ordered_json quick;
    EXPECT_EQ(JsonReader<nlohmann::ordered_json>(c.text, kMaxJsonNesting).read(quick), c.quick) << c.name;
  }
}

}  // namespace
}  // namespace morvaleq
