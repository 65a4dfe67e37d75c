#include "platform/core/bounded_json.h"

#include <gtest/gtest.h>

#include <string>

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
      {"brackets inside strings", deepInString, false},
      {"an escaped quote does not end the string", escapedQuote, false},
      {"an escaped backslash before the quote ends it", "[\"a\\\\\"," + nested(kMaxJsonNesting), true},
      {"an escaped backslash and an escaped quote do not", "[\"\\\\\\\"" + nested(kMaxJsonNesting) + "\"]", false},
      {"a string left open hides the rest", "[\"" + nested(kMaxJsonNesting + 1), false},
      {"an empty string", "[\"\"," + nested(kMaxJsonNesting) + "]", true},
      {"siblings do not add up", "[" + nested(60) + "," + nested(60) + "]", false},
      {"stray closers do not lower the count below zero", "]]]]" + nested(kMaxJsonNesting + 1), true},
      {"a hundred thousand levels", nested(100000), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!jsonNestingError(c.text).empty(), c.refused) << c.name;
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

}  // namespace
}  // namespace morvaleq
