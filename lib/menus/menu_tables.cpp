/*
 * Maps the route words of the menu configuration to icons, title keys and link keys, and reads
 * integers written as text. The three tables are independent: each lookup walks its own from the
 * top and returns the first exact match. What happens without a match differs: the title lookup
 * returns the word, the link lookup returns none, and the icon lookup tries to read the word as a
 * number.
 */
#include "lib/menus/menu_tables.h"

#include "lib/core/formatters.h"

namespace morvaleq {

namespace {

struct RouteIcon {
  const char* word;
  // Some values lie above 0xFFFF, such as 0xF00CF, so they don't fit one QChar and need a
  // surrogate pair in a QString.
  int codePoint;
};

// Lookups are case-sensitive, so each accepted spelling needs its own row: "storeVip", "storevip"
// and "store-vip" are three. A new spelling has to be added to each table that should know it.
constexpr RouteIcon kRouteIcons[] = {
    {"storeFront", 0xE60C},      {"storefront", 0xE60C},
    {"store-front", 0xE60C},     {"country", 0xE3AC},
    {"nodes", 0xE3AC},           {"nodesRegular", 0xE3AC},
    {"nodesVip", 0xE3AC},        {"nodesregular", 0xE3AC},
    {"nodesvip", 0xE3AC},        {"nodes-regular", 0xE3AC},
    {"nodes-vip", 0xE3AC},       {"menu", 0xE3DC},
    {"account", 0xE043},         {"store", 0xE59C},
    {"storeVip", 0xE59C},        {"storevip", 0xE59C},
    {"store-vip", 0xE59C},       {"redeem", 0xE13E},
    {"share", 0xE593},           {"shareHistory", 0xEF7A},
    {"sharehistory", 0xEF7A},    {"share-history", 0xEF7A},
    {"refer", 0xE4A3},           {"contact", 0xE621},
    {"liveChat", 0xE621},        {"livechat", 0xE621},
    {"live-chat", 0xE621},       {"faq", 0xF00CF},
    {"topSites", 0xE08F},        {"topsites", 0xE08F},
    {"top-sites", 0xE08F},       {"setting", 0xE57F},
    {"languages", 0xE366},       {"unbind", 0xF6A8},
    {"about", 0xE33C},           {"logout", 0xEAAC},
    {"login", 0xEAAB},           {"repairNetwork", 0xE2F2},
    {"repairnetwork", 0xE2F2},   {"repair-network", 0xE2F2},
    {"notice", 0xE450},          {"telegram", 0xF0586},
    {"telegramGroup", 0xF0586},  {"telegramgroup", 0xF0586},
    {"telegram-group", 0xF0586}, {"website", 0xE6DD},
    {"backupDomain", 0xE172},    {"backupdomain", 0xE172},
    {"backup-domain", 0xE172},   {"featureRequest", 0xE37B},
    {"featurerequest", 0xE37B},  {"feature-request", 0xE37B},
    {"bugReport", 0xE115},       {"bugreport", 0xE115},
    {"bug-report", 0xE115},
};

struct RouteTitle {
  const char* word;
  const char* key;
};

// Not all words with an icon have a row here: "storefront", "login" and "logout" are missing, so
// their title key is the word itself.
constexpr RouteTitle kRouteTitles[] = {
    {"nodes", "menu_nodes"},
    {"nodesRegular", "menu_nodes"},
    {"nodesVip", "menu_nodes"},
    {"nodesregular", "menu_nodes"},
    {"nodesvip", "menu_nodes"},
    {"nodes-regular", "menu_nodes"},
    {"nodes-vip", "menu_nodes"},
    {"menu", "menu_menu"},
    {"account", "menu_account"},
    {"store", "menu_plan"},
    {"storeVip", "menu_plan"},
    {"storevip", "menu_plan"},
    {"store-vip", "menu_plan"},
    {"redeem", "menu_redeem"},
    {"share", "menu_share"},
    {"shareHistory", "menu_history"},
    {"sharehistory", "menu_history"},
    {"share-history", "menu_history"},
    {"refer", "computer_refer_mobile"},
    {"contact", "menu_contact"},
    {"faq", "menu_faq"},
    {"topSites", "menu_top_sites"},
    {"topsites", "menu_top_sites"},
    {"top-sites", "menu_top_sites"},
    {"setting", "menu_settings"},
    {"languages", "menu_language"},
    {"country", "menu_country"},
    {"unbind", "menu_device_unbind"},
    {"about", "menu_about"},
    {"notice", "notice_contact_title"},
    {"repairNetwork", "repair_network"},
    {"liveChat", "online_support"},
    {"livechat", "online_support"},
    {"live-chat", "online_support"},
    {"telegram", "contact_telegram"},
    {"telegramGroup", "contact_telegram_group"},
    {"telegramgroup", "contact_telegram_group"},
    {"telegram-group", "contact_telegram_group"},
    {"website", "contact_website"},
    {"backupDomain", "backup_domain"},
    {"backupdomain", "backup_domain"},
    {"backup-domain", "backup_domain"},
    {"featureRequest", "menu_feature_request"},
    {"featurerequest", "menu_feature_request"},
    {"feature-request", "menu_feature_request"},
    {"bugReport", "menu_bug_report"},
    {"bugreport", "menu_bug_report"},
    {"bug-report", "menu_bug_report"},
};

struct ContactAlias {
  const char* word;
  // Names a configuration value, not a translation. "contact_telegram" is also a title key in the
  // table above, but the two are looked up in different places and can change separately.
  const char* linkKey;
};

// A word may have an icon and a title and still be absent here, as "contact" and "backupDomain"
// are; it then isn't treated as standing for a configured link.
constexpr ContactAlias kContactAliases[] = {
    {"liveChat", "live_chat_link"},
    {"livechat", "live_chat_link"},
    {"live-chat", "live_chat_link"},
    {"telegram", "contact_telegram"},
    {"telegramGroup", "contact_telegram_group"},
    {"telegramgroup", "contact_telegram_group"},
    {"telegram-group", "contact_telegram_group"},
    {"website", "contact_website"},
    {"featureRequest", "feature_request_link"},
    {"featurerequest", "feature_request_link"},
    {"feature-request", "feature_request_link"},
    {"bugReport", "bug_report_link"},
    {"bugreport", "bug_report_link"},
    {"bug-report", "bug_report_link"},
};

}  // namespace

// Returning an unknown route unchanged lets a caller pass the result straight to the translator
// without testing for a miss.
QString menuTitleKeyForRoute(const QString& route) {
  for (const RouteTitle& title : kRouteTitles)
    if (route == QLatin1String(title.word)) return QString::fromLatin1(title.key);
  return route;
}

std::optional<QString> contactLinkKey(const QString& route) {
  for (const ContactAlias& alias : kContactAliases)
    if (route == QLatin1String(alias.word)) return QString::fromLatin1(alias.linkKey);
  return std::nullopt;
}

// The prefix alone selects the base: "0xE60C" gives 58892, while "E60C" goes to the decimal
// reader. Surrounding spaces are dropped first, so they can't hide the prefix.
std::optional<qint64> readMenuInteger(const QString& text) {
  const QString trimmed = text.trimmed();
  if (!trimmed.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) return parseWholeNumber(trimmed);
  const QString digits = trimmed.mid(2);
  bool ok = false;
  // 64 bits are needed for colours: 0xFF000000 is 4278190080, too large for a signed 32-bit
  // integer. A bare "0x" or a value beyond 64 bits clears `ok`.
  const qint64 value = digits.toLongLong(&ok, 16);
  // toLongLong accepts a sign of its own, so without this test "0x-1" would be read as -1.
  if (!ok || digits.startsWith(QLatin1Char('-')) || digits.startsWith(QLatin1Char('+'))) return std::nullopt;
  return value;
}

// The table comes first, so a number is tried only for words that have no row.
std::optional<int> menuIconForRoute(const QString& word) {
  for (const RouteIcon& icon : kRouteIcons)
    if (word == QLatin1String(icon.word)) return icon.codePoint;
  const std::optional<qint64> value = readMenuInteger(word);
  // A code point is never negative and fits the font's range.
  if (!value || *value < 0 || *value > 0x10FFFF) return std::nullopt;
  // The range test above makes this narrowing lossless.
  return int(*value);
}

}  // namespace morvaleq
