// The advertisements of the server's content feed, by language and page
// region: which item a region shows next (audience and weighted rotation),
// which regions are on screen, and the pictures fetched ahead. Process-wide
// and touched only on the UI event loop; nothing is persisted.
#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <optional>
#include <utility>

#include "lib/core/json_values.h"

namespace morvaleq {

// One stored advertisement. An item of several regions is one record in the
// list of each, so that a change to it is seen everywhere.
struct ContentItem {
  // The normalised item; its sets are arrays of texts, its counts integers.
  ordered_json fields;
  // What the rotation reads on every pick, taken from `fields` once.
  QStringList targets;
  qint64 frequency = 1;
  // Names the record while it is stored (contentEntryMap).
  qint64 id = 0;

  QString text(const char* key) const;
  QStringList set(const char* key) const;
  qint64 number(const char* key) const;
  bool hasBehavior(const char* flag) const { return set("field_behavior").contains(QLatin1String(flag)); }
  QVariantMap toVariantMap() const;
};
using ContentItemPtr = std::shared_ptr<ContentItem>;

// What a region shows: its name and the item.
struct ContentEntry {
  QString region;
  ContentItemPtr item;
};

// Language -> region -> the region's items in feed order.
using RegionItems = QHash<QString, QList<ContentItemPtr>>;
QHash<QString, RegionItems>& adItems();
// Region -> shows so far (absent: 0); shared by languages and users.
QHash<QString, qint64>& rotationCounters();
// Region -> advertisement views of it on screen (absent: 0).
QHash<QString, int>& shownCounts();
// The top-sites and FAQ feeds by language as their pages read them: a list
// of items, and a map (in feed order) from category to its items. A load
// notifies the localizer's listeners.
QHash<QString, ordered_json>& topSitesByLanguage();
QHash<QString, ordered_json>& faqByLanguage();
// Back to a fresh process (tests).
void resetContentStore();

// The key with its normalised value: "body" rewritten as HTML, the picture as
// a link without the web base, the link as a link; others unchanged.
std::pair<std::string, ordered_json> normalizeContentItem(const std::string& key, const ordered_json& value);
// A received advertisement normalised and with its sets and counts; none for
// one that this app never shows (type, app or channel).
ContentItemPtr storedContentItem(const ordered_json& received);
// The received items that this app shows, by region in feed order. Items
// handed over (moved in) become the stored ones without a copy.
RegionItems indexAdItems(QList<ordered_json> received);

// Loads the language's feed when due (default: the current language). True
// when the current language's items were loaded; a failed or malformed feed
// keeps the items the language had.
QCoro::Task<bool> refreshAdsFeed(std::optional<QString> language = std::nullopt);

bool matchesContentTarget(const ContentItem& item, bool isAdmin, const QString& userType);
// The current language's items of the region for the root view's user.
QList<ContentItemPtr> contentItemsForRegion(const QString& region);
bool isContentShowing(const QString& region);
// The item that the region should show now; none while it shows one (unless
// forced) or when nothing targets the user.
std::optional<ContentEntry> pickContentItem(const QString& region, bool force = false);
void markContentShown(const QString& region);
void markContentHidden(const QString& region);
// Fetches ahead the picture each region shows next.
void warmUpContentRotation();
// Asks the image cache for a picture item's picture, without waiting.
void precacheContentImage(const ContentItem& item);
// Asks the image cache for the picture while the root view is mounted,
// without waiting; a failure is left to the picture's display.
void precacheImage(const QString& address);

// An entry as the views' QML sees it: the item's fields with "region" and
// "contentId" added. Back from such a map: the stored record while the store
// holds it, else a record of the map's fields; none without a region.
QVariantMap contentEntryMap(const ContentEntry& entry);
std::optional<ContentEntry> contentEntryFromMap(const QVariantMap& map);

// Whether two entries show the same advertisement.
bool isSameContentItem(const ContentEntry& a, const ContentEntry& b);

}  // namespace morvaleq
