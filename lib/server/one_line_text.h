// The one-line form that replies and feeds are taken in, checked on their
// UTF-8 bytes, where U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
#pragma once

#include <string_view>

namespace morvaleq {

// "^{.*}$" or "^\[.*\]$" on the whole text: it opens with `open`, closes with
// `close` and holds no line break, as "." takes none.
inline bool isOneLineEnclosed(std::string_view utf8, char open, char close) {
  if (utf8.size() < 2 || utf8.front() != open || utf8.back() != close) return false;
  // Two searches for one character each run at memchr's pace; one search for
  // either calls memchr once per byte.
  if (utf8.find('\n') != std::string_view::npos || utf8.find('\r') != std::string_view::npos) return false;
  for (size_t at = utf8.find("\xE2\x80"); at != std::string_view::npos; at = utf8.find("\xE2\x80", at + 1))
    if (at + 2 < utf8.size() && (utf8[at + 2] == '\xA8' || utf8[at + 2] == '\xA9')) return false;
  return true;
}

}  // namespace morvaleq
