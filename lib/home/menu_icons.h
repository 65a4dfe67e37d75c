// The icons that menus and buttons show for a route word: one code point of
// the icon font "MaterialIcons" per route and its aliases.
#pragma once

#include <QString>
#include <optional>

namespace morvaleq {

// The table's icon for the word (compared exactly); else the code point that
// the word spells as a decimal or "0x" hexadecimal integer; else none.
std::optional<int> menuIconForWord(const QString& word);

}  // namespace morvaleq
