// A quick reader for the JSON that the server and the stored files write:
// plain objects, arrays, texts and numbers, read in one pass, each object and
// array made once at its final size. The library's parser spends most of a
// long node list on its token bookkeeping and on growing every map member by
// member, and with ordered objects it finds each key by a scan of the keys
// before it, so that one object of many keys costs quadratic time. This reader
// builds exactly what the library's parser builds, and refuses exactly what it
// refuses, in time about linear in the text. The one number that it cannot
// compute itself (a whole number past 64 bits, a fraction that a double does
// not hold) is given to the library's parser alone, whose answer for it
// stands. Header-only, as bounded_json.h.
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <numeric>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace morvaleq {

// What the reader made of a text.
enum class JsonReading {
  Taken,      // the document is read, as the library's parser builds it
  Malformed,  // not JSON: the library's parser refuses it too
  Declined,   // nests deeper than the reader was allowed: the library's parser must judge it
};

// nlohmann's ordered_map: the members in a vector underneath, each key found by a scan.
template <class Object>
concept MembersInAVector = std::is_base_of_v<typename Object::Container, Object>;
static_assert(MembersInAVector<nlohmann::ordered_json::object_t>,
              "ordered objects would be built member by member");

template <class Json>
class JsonReader {
 public:
  JsonReader(std::string_view text, int maxDepth)
      : at_(text.data()), end_(text.data() + text.size()), maxDepth_(maxDepth) {}

  // `out` holds nothing of use unless the text is taken.
  JsonReading read(Json& out) {
    // The library's parser skips a byte-order mark at the very start, and only there.
    if (end_ - at_ >= 3 && std::memcmp(at_, "\xEF\xBB\xBF", 3) == 0) at_ += 3;
    skipBlanks();
    if (!value(out, 0)) return tooDeep_ ? JsonReading::Declined : JsonReading::Malformed;
    skipBlanks();
    // The library's parser takes a NUL for the end of the input and reads nothing past it.
    return at_ == end_ || *at_ == '\0' ? JsonReading::Taken : JsonReading::Malformed;
  }

 private:
  using Object = typename Json::object_t;
  using Array = typename Json::array_t;
  using Text = typename Json::string_t;

  // Up to this many members an object is built by the map's own emplace.
  static constexpr size_t kFewMembers = 16;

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
    if (depth > maxDepth_) return tooDeep();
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
    const size_t count = members_.size() - first;
    if constexpr (requires(Object & o) { o.reserve(size_t(1)); }) made.reserve(count);
    if constexpr (MembersInAVector<Object>) {
      if (count > kFewMembers) {
        placeMany(made, first);
        members_.resize(first);
        return true;
      }
    }
    // A key given twice keeps its first place and takes its last value, as the library's parser does.
    for (size_t i = first; i < members_.size(); ++i) {
      auto placed = made.emplace(std::move(members_[i].first), Json());
      placed.first->second = std::move(members_[i].second);
    }
    members_.resize(first);
    return true;
  }

  // The members from `first` on, appended to the vector under an ordered map
  // by the library's rule for a key given twice. Repeated keys are found by
  // sorting, which costs n log n comparisons whatever the keys are, where a
  // hash set could be flooded with keys made to collide.
  void placeMany(Object& made, size_t first) {
    static constexpr size_t kNone = size_t(-1);
    const size_t count = members_.size() - first;
    const auto key = [&](size_t i) -> const Text& { return members_[first + i].first; };
    order_.resize(count);
    std::iota(order_.begin(), order_.end(), size_t(0));
    std::sort(order_.begin(), order_.end(), [&](size_t a, size_t b) {
      const int compared = key(a).compare(key(b));
      return compared < 0 || (compared == 0 && a < b);
    });
    // The member whose value each member's place takes; kNone where an earlier member has its key.
    valueFrom_.resize(count);
    std::iota(valueFrom_.begin(), valueFrom_.end(), size_t(0));
    for (size_t run = 0; run < count;) {
      size_t past = run + 1;
      while (past < count && key(order_[past]) == key(order_[run])) ++past;
      if (past - run > 1) {
        valueFrom_[order_[run]] = order_[past - 1];
        for (size_t i = run + 1; i < past; ++i) valueFrom_[order_[i]] = kNone;
      }
      run = past;
    }
    auto& members = static_cast<typename Object::Container&>(made);
    for (size_t i = 0; i < count; ++i)
      if (valueFrom_[i] != kNone)
        members.emplace_back(std::move(members_[first + i].first),
                             std::move(members_[first + valueFrom_[i]].second));
  }

  bool array(Json& out, int depth) {
    if (depth > maxDepth_) return tooDeep();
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
  // the library's strtod does.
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
      if (!overflow && !negative) {
        out = typename Json::number_unsigned_t(magnitude);
        return true;
      }
      if (!overflow && magnitude <= std::uint64_t(INT64_MAX) + 1) {
        out = typename Json::number_integer_t(
            magnitude == std::uint64_t(INT64_MAX) + 1 ? INT64_MIN : -std::int64_t(magnitude));
        return true;
      }
    } else {
      double number = 0;
      const auto [past, error] = std::from_chars(start, at_, number);
      if (error == std::errc() && past == at_ && std::isfinite(number)) {
        out = typename Json::number_float_t(number);
        return true;
      }
    }
    // Past 64 bits, or past what a double holds: the library's parser reads a
    // number the same wherever it stands, so its answer for the number alone
    // is its answer for the number in the document. A discarded one (a double
    // that overflows) means that it refuses the whole text.
    out = Json::parse(start, at_, nullptr, false);
    return !out.is_discarded();
  }

  bool tooDeep() {
    tooDeep_ = true;
    return false;
  }

  const char* at_;
  const char* const end_;
  const int maxDepth_;
  bool tooDeep_ = false;
  std::vector<std::pair<Text, Json>> members_;
  std::vector<Json> elements_;
  // Scratch for placeMany, which runs for one object at a time.
  std::vector<size_t> order_, valueFrom_;
};

}  // namespace morvaleq
