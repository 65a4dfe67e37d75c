/*
 * Turns a route word or a written number into a code point of the icon font. The word is first
 * compared with the rows of a constant table; only when no row matches is the text read as an
 * integer. The lookup keeps no state and reports failure as an empty optional, which leaves the
 * fallback to the caller.
 */
#include "lib/home/menu_icons.h"

#include <limits>

namespace morvaleq {

namespace {

struct RouteIcon {
  const char* word;
  int codePoint;
};

// Matching is exact and case-sensitive, so an alias needs a row of its own: "storeVip", "storevip"
// and "store-vip" are three. Some code points lie above 0xFFFF and would not fit a single 16-bit
// QChar.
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

}  // namespace

std::optional<int> menuIconForWord(const QString& word) {
  for (const RouteIcon& icon : kRouteIcons)
    if (word == QLatin1String(icon.word)) return icon.codePoint;
  // Trimming comes after the table scan: " faq " finds no icon, while " 0xE60C " loses its blanks
  // and prefix and is read in base 16 as 58892.
  const QString text = word.trimmed();
  bool ok = false;
  const qlonglong value = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                              ? text.mid(2).toLongLong(&ok, 16)
                              : text.toLongLong(&ok, 10);
  // A code point is never negative and fits the font's range.
  if (!ok || value < 0 || value > 0x10FFFF) return std::nullopt;
  // The range check above makes this narrowing lossless.
  return int(value);
}

}  // namespace morvaleq
