// The one way JSON from outside the process is read: files, frames, replies,
// stored values and links. The nesting is measured on the raw text before
// anything is built, because building, copying and converting a document
// recurse once per level and a small hostile text can nest deep enough to
// exhaust the stack. Reading takes time about linear in the text, however
// many members an object has (json_reader.h).
#pragma once

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/core/json_reader.h"

namespace morvaleq {

// Deeper than any format this app reads or writes.
inline constexpr int kMaxJsonNesting = 64;
// The reason given for a text that nests within the limit but is not JSON.
inline constexpr char kNotJsonReason[] = "not valid JSON";

// Empty when no array or object in `text` opens deeper than `maxDepth`;
// otherwise the reason. Strings are skipped, so brackets inside them count
// for nothing. Nothing else about the text is checked here. Header-only:
// the helper tool links no Qt and carries its own copy.
inline std::string jsonNestingError(std::string_view text, int maxDepth = kMaxJsonNesting) {
  int depth = 0;
  const char* const begin = text.data();
  const size_t size = text.size();
  for (size_t i = 0; i < size; ++i) {
    switch (begin[i]) {
      case '"': {
        // To the quote that ends the string: the next one after an even run
        // of backslashes. memchr keeps long texts cheap to pass over.
        const size_t start = i + 1;
        for (size_t from = start;;) {
          const void* quote = std::memchr(begin + from, '"', size - from);
          if (!quote) return {};  // a string left open is the parser's to report
          const size_t at = size_t(static_cast<const char*>(quote) - begin);
          size_t backslashes = 0;
          while (at - backslashes > start && begin[at - backslashes - 1] == '\\') ++backslashes;
          if (backslashes % 2 == 0) {
            i = at;
            break;
          }
          from = at + 1;
        }
        break;
      }
      case '[':
      case '{':
        if (++depth > maxDepth) return "JSON nests deeper than " + std::to_string(maxDepth) + " levels";
        break;
      case ']':
      case '}':
        // Unbalanced closers are the parser's to report.
        if (depth > 0) --depth;
        break;
      case '\0':
        // Both parsers take a NUL outside a string for the end of the text and read nothing past it.
        return {};
      default:
        break;
    }
  }
  return {};
}

// The parsed document, or a discarded value when the text is not JSON or nests
// too deep; `error`, when given, receives the reason (empty on success).
template <class Json = nlohmann::ordered_json>
Json parseBoundedJson(std::string_view text, std::string* error = nullptr, int maxDepth = kMaxJsonNesting) {
  std::string reason = jsonNestingError(text, maxDepth);
  Json parsed;
  if (reason.empty()) {
    switch (JsonReader<Json>(text, maxDepth).read(parsed)) {
      case JsonReading::Taken:
        break;
      case JsonReading::Malformed:
        parsed = Json(nlohmann::json::value_t::discarded);
        break;
      case JsonReading::Declined:
        // The reader counts levels as the check above does, so this is not
        // expected; should they part, the library's parser judges the text.
        parsed = Json::parse(text.begin(), text.end(), nullptr, false);
        break;
    }
    if (parsed.is_discarded()) reason = kNotJsonReason;
  } else {
    parsed = Json(nlohmann::json::value_t::discarded);
  }
  if (error) *error = std::move(reason);
  return parsed;
}

}  // namespace morvaleq
