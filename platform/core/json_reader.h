// A quick reader for the JSON that the server and the stored files write:
// plain objects, arrays, texts and numbers, read in one pass, each object and
// array made once at its final size. The library's parser spends most of a
// long node list on its token bookkeeping and on growing every map member by
// member. This reader builds exactly what the library's parser builds or
// declines the text: what it does not take on (a byte-order mark, a number
// that only a floating-point value holds, anything malformed) goes to the
// library's parser, whose answer stands, so the two never disagree on what is
// JSON. Header-only, as bounded_json.h.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvaleq {

template <class Json>
class JsonReader {
 public:
  JsonReader(std::string_view text, int maxDepth)
      : at_(text.data()), end_(text.data() + text.size()), maxDepth_(maxDepth) {}

  // False when the text is left to the library; `out` then holds nothing of use.
  bool read(Json& out) {
    skipBlanks();
    if (!value(out, 0)) return false;
    skipBlanks();
    return at_ == end_;
  }

 private:
  using Object = typename Json::object_t;
  using Array = typename Json::array_t;
  using Text = typename Json::string_t;

  void skipBlanks() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
  }

  bool literal(const char* word, size_t size) {
    if (size_t(end_ - at_) < size || std::memcmp(at_, word, size) != 0) return false;
    at_ += size;
    return true;
  }

  bool value(Json& out, int depth) {
    if (at_ == end_) return false;
    switch (*at_) {
      case '{':
        return object(out, depth + 1);
      case '[':
        return array(out, depth + 1);
      case '"': {
        Text text;
        if (!string(text)) return false;
        out = Json(std::move(text));
        return true;
      }
      case 't':
        out = true;
        return literal("true", 4);
      case 'f':
        out = false;
        return literal("false", 5);
      case 'n':
        out = nullptr;
        return literal("null", 4);
      default:
        return number(out);
    }
  }

  // From the opening bracket to past `close`: the items between, each read by `item`.
  template <typename Item>
  bool items(char close, Item&& item) {
    ++at_;
    skipBlanks();
    if (at_ != end_ && *at_ == close) {
      ++at_;
      return true;
    }
    for (;;) {
      if (!item()) return false;
      skipBlanks();
      if (at_ == end_) return false;
      if (*at_ == close) {
        ++at_;
        return true;
      }
      if (*at_ != ',') return false;
      ++at_;
      skipBlanks();
    }
  }

  // Members and elements are gathered on stacks shared by every level, so
  // that each object and array is made once at its final size.
  bool object(Json& out, int depth) {
    if (depth > maxDepth_) return false;
    const size_t first = members_.size();
    const bool read = items('}', [&] {
      if (at_ == end_ || *at_ != '"') return false;
      members_.emplace_back();
      if (!string(members_.back().first)) return false;
      skipBlanks();
      if (at_ == end_ || *at_ != ':') return false;
      ++at_;
      skipBlanks();
      Json member;
      if (!value(member, depth)) return false;
      // Nested objects have taken their members off again: the last one is this one.
      members_.back().second = std::move(member);
      return true;
    });
    if (!read) return false;
    out = Json::object();
    Object& made = *out.template get_ptr<Object*>();
    if constexpr (requires(Object & o) { o.reserve(size_t(1)); }) made.reserve(members_.size() - first);
    // A key given twice keeps its first place and takes its last value, as the library's parser does.
    for (size_t i = first; i < members_.size(); ++i) {
      auto placed = made.emplace(std::move(members_[i].first), Json());
      placed.first->second = std::move(members_[i].second);
    }
    members_.resize(first);
    return true;
  }

  bool array(Json& out, int depth) {
    if (depth > maxDepth_) return false;
    const size_t first = elements_.size();
    const bool read = items(']', [&] {
      Json element;
      if (!value(element, depth)) return false;
      elements_.push_back(std::move(element));
      return true;
    });
    if (!read) return false;
    out = Json::array();
    Array& made = *out.template get_ptr<Array*>();
    made.reserve(elements_.size() - first);
    for (size_t i = first; i < elements_.size(); ++i) made.push_back(std::move(elements_[i]));
    elements_.resize(first);
    return true;
  }

  static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // The four hexadecimal digits after "\u"; -1 when they are not.
  int codeUnit() {
    if (end_ - at_ < 6 || at_[0] != '\\' || at_[1] != 'u') return -1;
    int unit = 0;
    for (int i = 2; i < 6; ++i) {
      const int digit = hexDigit(at_[i]);
      if (digit < 0) return -1;
      unit = unit * 16 + digit;
    }
    at_ += 6;
    return unit;
  }

  static void appendUtf8(Text& out, std::uint32_t code) {
    if (code < 0x80) {
      out += char(code);
    } else if (code < 0x800) {
      out += char(0xC0 | (code >> 6));
      out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += char(0xE0 | (code >> 12));
      out += char(0x80 | ((code >> 6) & 0x3F));
      out += char(0x80 | (code & 0x3F));
    } else {
      out += char(0xF0 | (code >> 18));
      out += char(0x80 | ((code >> 12) & 0x3F));
      out += char(0x80 | ((code >> 6) & 0x3F));
      out += char(0x80 | (code & 0x3F));
    }
  }

  // The length of the well-formed UTF-8 sequence at `at`, 0 when it is not one
  // (the ranges of RFC 3629: no overlong forms, no surrogates, nothing past U+10FFFF).
  static size_t utf8Length(const unsigned char* at, const unsigned char* end) {
    const auto in = [&](size_t i, unsigned char low, unsigned char high) {
      return at + i < end && at[i] >= low && at[i] <= high;
    };
    const unsigned char lead = at[0];
    if (lead >= 0xC2 && lead <= 0xDF) return in(1, 0x80, 0xBF) ? 2 : 0;
    if (lead == 0xE0) return in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
    if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF)
      return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
    if (lead == 0xED) return in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF) ? 3 : 0;
    if (lead == 0xF0) return in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
    if (lead >= 0xF1 && lead <= 0xF3)
      return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
    if (lead == 0xF4) return in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
    return 0;
  }

  // From the opening quote to past the closing one.
  bool string(Text& out) {
    ++at_;
    for (;;) {
      const char* run = at_;
      while (at_ != end_ && *at_ != '"' && *at_ != '\\' && static_cast<unsigned char>(*at_) >= 0x20 &&
             static_cast<unsigned char>(*at_) < 0x80)
        ++at_;
      out.append(run, size_t(at_ - run));
      if (at_ == end_) return false;
      const auto c = static_cast<unsigned char>(*at_);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        const size_t length = utf8Length(reinterpret_cast<const unsigned char*>(at_),
                                         reinterpret_cast<const unsigned char*>(end_));
        if (length == 0) return false;
        out.append(at_, length);
        at_ += length;
        continue;
      }
      if (end_ - at_ < 2) return false;
      if (at_[1] == 'u') {
        const int unit = codeUnit();
        if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          const int low = codeUnit();
          if (low < 0xDC00 || low > 0xDFFF) return false;
          appendUtf8(out, 0x10000 + ((std::uint32_t(unit) - 0xD800) << 10) + (std::uint32_t(low) - 0xDC00));
        } else {
          appendUtf8(out, std::uint32_t(unit));
        }
        continue;
      }
      static constexpr std::string_view kEscapes = "\"\\/bfnrt", kEscaped = "\"\\/\b\f\n\r\t";
      const size_t escape = kEscapes.find(at_[1]);
      if (escape == std::string_view::npos) return false;
      out += kEscaped[escape];
      at_ += 2;
    }
  }

  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  // Whole numbers as the library keeps them (not negative: unsigned; negative:
  // signed); a fraction or an exponent gives the correctly rounded double, as
  // the library's strtod does. A whole number past 64 bits is left to the library.
  bool number(Json& out) {
    const char* start = at_;
    const bool negative = *at_ == '-';
    if (negative) ++at_;
    if (at_ == end_ || !isDigit(*at_)) return false;
    std::uint64_t magnitude = 0;
    bool overflow = false;
    if (*at_ == '0') {
      ++at_;
    } else {
      while (at_ != end_ && isDigit(*at_)) {
        const unsigned digit = unsigned(*at_ - '0');
        if (magnitude > (UINT64_MAX - digit) / 10) overflow = true;
        magnitude = magnitude * 10 + digit;
        ++at_;
      }
    }
    bool fractional = false;
    if (at_ != end_ && *at_ == '.') {
      ++at_;
      if (at_ == end_ || !isDigit(*at_)) return false;
      while (at_ != end_ && isDigit(*at_)) ++at_;
      fractional = true;
    }
    if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
      ++at_;
      if (at_ != end_ && (*at_ == '+' || *at_ == '-')) ++at_;
      if (at_ == end_ || !isDigit(*at_)) return false;
      while (at_ != end_ && isDigit(*at_)) ++at_;
      fractional = true;
    }
    if (!fractional) {
      if (overflow) return false;
      if (!negative) {
        out = typename Json::number_unsigned_t(magnitude);
        return true;
      }
      if (magnitude > std::uint64_t(INT64_MAX) + 1) return false;
      out = typename Json::number_integer_t(
          magnitude == std::uint64_t(INT64_MAX) + 1 ? INT64_MIN : -std::int64_t(magnitude));
      return true;
    }
    double number = 0;
    const auto [past, error] = std::from_chars(start, at_, number);
    if (error != std::errc() || past != at_ || !std::isfinite(number)) return false;
    out = typename Json::number_float_t(number);
    return true;
  }

  const char* at_;
  const char* const end_;
  const int maxDepth_;
  std::vector<std::pair<Text, Json>> members_;
  std::vector<Json> elements_;
};

}  // namespace morvaleq
