/*
 * Checks how clipboard text is split into ordered key and value pairs and how the source pair
 * reaches the app values. A table of texts drives one parameterised test, each with a map of its
 * own. The other test makes several calls on the shared appValues() and resets them before and
 * after.
 */
#include "lib/core/clipboard_attribution.h"

#include <gtest/gtest.h>

#include "lib/core/app_values.h"

namespace morvaleq {
// GoogleTest looks this up by argument type, so it has to stand in the namespace; a failed
// comparison then prints pairs such as a=3 b=2.
void PrintTo(const OrderedMap<QString>& params, std::ostream* os) {
  for (qsizetype i = 0; i < params.size(); ++i)
    *os << params.keys().at(i).toStdString() << '=' << params.valueAt(i).toStdString() << ' ';
}
}  // namespace morvaleq

using namespace morvaleq;

namespace {

struct ClipboardCase {
  // Also becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  QString text;
  OrderedMap<QString> expected;
};

void PrintTo(const ClipboardCase& c, std::ostream* os) { *os << c.name; }

class ClipboardParsing : public ::testing::TestWithParam<ClipboardCase> {};

}  // namespace

TEST_P(ClipboardParsing, GivesTheExpectedPairs) {
  OrderedMap<QString> params;
  parseClipboardAttribution(GetParam().text, params);
  EXPECT_EQ(params, GetParam().expected);
}

// A question mark cuts off what precedes it only if no equals sign came earlier:
// "app/open?source=abc" starts at source, but "a=b?c=d" is one pair. A repeated key keeps its
// first place and takes the last value.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClipboardParsing,
    ::testing::Values(
        ClipboardCase{"behind_a_link", "app/open?source=abc&u=12", {{"source", "abc"}, {"u", "12"}}},
        ClipboardCase{"question_mark_after_equals_stays", "a=b?c=d", {{"a", "b?c=d"}}},
        ClipboardCase{"leading_question_marks", "??x=1", {{"x", "1"}}},
        ClipboardCase{"whitespace_and_bad_pieces", "source = x y & =bad&flag", {{"source", "xy"}}},
        ClipboardCase{"empty_value", "k=", {{"k", ""}}},
        ClipboardCase{"percent_encoded_key", "%E4%BD%A0=1", {{QString::fromUtf8("\u4f60"), "1"}}},
        ClipboardCase{"bad_escape_used_raw", "%zz=1", {{"%zz", "1"}}},
        ClipboardCase{"bad_utf8_used_raw", "%FF=1", {{"%FF", "1"}}},
        ClipboardCase{"plus_stays_plus", "a=b+c", {{"a", "b+c"}}},
        ClipboardCase{"no_equals_at_all", "just?text", {}},
        ClipboardCase{"later_pair_wins_in_its_place", "a=1&b=2&a=3", {{"a", "3"}, {"b", "2"}}},
        ClipboardCase{"kept_in_their_order",
                      "u=12&source=abc&channel=flyer",
                      {{"u", "12"}, {"source", "abc"}, {"channel", "flyer"}}},
        ClipboardCase{"empty", "", {}},
        // Each mark once cut away on its own took time of the square of the text's length.
        ClipboardCase{"a_million_question_marks", QString(1'000'000, u'?') + "source=x", {{"source", "x"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClipboardAttribution, EntriesOfEarlierCallsStayAndSourceIsCopied) {
  resetAppValues();
  auto& values = appValues();
  parseClipboardAttribution("source=first&u=1", values.clipboardParams);
  // The parser adds to the map it is given, so empty text must leave the earlier pairs alone.
  parseClipboardAttribution("", values.clipboardParams);
  parseClipboardAttribution("u=2", values.clipboardParams);
  EXPECT_EQ(values.clipboardParams, (OrderedMap<QString>{{"source", "first"}, {"u", "2"}}));
  // Parsing alone does not touch clipboardSource; the copy is a separate call.
  EXPECT_EQ(values.clipboardSource, "morvaleq");
  applyClipboardSource();
  EXPECT_EQ(values.clipboardSource, "first");
  // An empty source is still a pair, so it replaces "first" with empty text.
  parseClipboardAttribution("source=", values.clipboardParams);
  applyClipboardSource();
  EXPECT_EQ(values.clipboardSource, "");
  resetAppValues();
}
