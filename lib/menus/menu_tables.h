// The tables of the menus: the icon and the title key that a route word
// shows, and the contact words that stand for a link of the configuration.
#pragma once

#include <QString>
#include <optional>

namespace morvaleq {

// The table's icon for the word (compared exactly), a code point of the icon
// font "MaterialIcons"; else the code point that the word spells as a decimal
// or "0x" hexadecimal integer; else none.
std::optional<int> menuIconForRoute(const QString& word);

// The translation key of the route's title; a word the table lacks is its own key.
QString menuTitleKeyForRoute(const QString& route);

// A decimal or "0x" hexadecimal integer, as the configuration writes code
// points and colours; none for any other text.
std::optional<qint64> readMenuInteger(const QString& text);

// The remote key of the link that a contact word stands for; none for other words.
std::optional<QString> contactLinkKey(const QString& route);

}  // namespace morvaleq
