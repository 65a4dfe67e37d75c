// The text of HTML as a parser gives it: every character reference of the
// standard's table and the numeric forms with their exceptions, and the
// markup that is removed or kept as text.
#include "lib/server/html_text.h"

#include <gtest/gtest.h>

#include "tests/support/printers.h"

using namespace morvaleq;

namespace {

// Builds a QString from whole code points, which Qt stores as UTF-16. One above U+FFFF takes two
// units, so 0x1D504 becomes the pair D835 DD04.
QString fromUcs4(std::initializer_list<char32_t> codes) {
  return QString::fromUcs4(std::data(codes), qsizetype(codes.size()));
}

// One input with the text expected from it; the name is printed when the comparison fails.
struct Case {
  const char* name;
  QString html;
  QString text;
};

}  // namespace

TEST(HtmlText, CharacterReferencesDecodeAsTheParserReadsThem) {
  // Legacy names match by their longest prefix: in "&notit;" the name "not" gives U+00AC and "it;"
  // stays as text. A newer name such as "plus" needs its semicolon. Code 128 is remapped to the
  // euro sign, while 0x81 has no remapping and stays U+0081.
  const Case cases[] = {
      {"the usual", "&amp;&lt;&gt;&quot;&apos;&nbsp;", "&<>\"'\u00A0"},
      {"invisible ones", "a&shy;b&ZeroWidthSpace;c", "a\u00ADb\u200Bc"},
      {"upper-case legacy names", "&AMP;&LT;&COPY;", "&<\u00A9"},
      {"names for the marks of Base64", "&plus;&sol;&equals;", "+/="},
      {"two characters", "&NotNestedGreaterGreater;", fromUcs4({0x2AA2, 0x0338})},
      {"outside the basic plane", "&Afr;", fromUcs4({0x1D504})},
      {"the longest name", "&CounterClockwiseContourIntegral;", "\u2233"},
      {"legacy names without ;", "&amp &ampx &nbsp;x &copy2", "& &x \u00A0x \u00A92"},
      {"the longest legacy prefix", "&notit; &notin;", "\u00ACit; \u2209"},
      {"names only with ;", "&plus &sol", "&plus &sol"},
      {"unknown and malformed", "&unknown; & &; &#; &#x; &#xg;", "&unknown; & &; &#; &#x; &#xg;"},
      {"names are case-sensitive", "&Amp; &aMP;", "&Amp; &aMP;"},
      {"decimal and hexadecimal", "&#43;&#x2F;&#X3d;&#0065;", "+/=A"},
      {"numbers without ;", "&#43x&#x2Fz", "+x/z"},
      {"zero, surrogates and past the last", "&#0;&#xD800;&#x110000;&#99999999999999999999;",
       "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"windows-1252 range", "&#128;&#x9F;&#x81;", QString("\u20AC\u0178") + QChar(0x81)},
      {"a decoded & starts nothing", "&amp;amp; &#38;lt;", "&amp; &lt;"},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeCharacterReferences(c.html), c.text) << c.name;
}

TEST(HtmlText, MarkupGoesAndTheTextBetweenStays) {
  // Both "<!---->" and "<!-->" are complete comments, so the letters after them survive. In the
  // last case the tags split "&am" from "p;". Decoding each piece alone leaves both as they are,
  // and the joined result reads "&amp;" without being decoded again.
  const Case cases[] = {
      {"tags", "<p class=x>a<b>b</b><br/>c</p>", "abc"},
      {"a > in a quoted value", "<span title=\"x>y\" data-a='1>2'>z</span>", "z"},
      {"comments", "a<!-- b > c -->d<!---->e<!-->f<!--g--!>h", "adefh"},
      {"doctype, instructions, CDATA", "<!DOCTYPE html><?xml x?>t<![CDATA[u]]>v", "tv"},
      {"a < that starts nothing", "a < b <3 c<", "a < b <3 c<"},
      {"empty and bogus end tags", "a</>b</ x>c", "abc"},
      {"a tag the text ends in", "a<span title=\"b", "a"},
      {"references in each text alone", "&am<i></i>p; &lt;i&gt;", "&amp; <i>"},
  };
  for (const Case& c : cases) EXPECT_EQ(htmlTextContent(c.html), c.text) << c.name;
}
