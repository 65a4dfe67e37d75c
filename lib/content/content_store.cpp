#include "lib/content/content_store.h"

#include <QPointer>
#include <QUrl>
#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/account/user_service.h"
#include "lib/content/content_items.h"
#include "lib/core/app_values.h"
#include "lib/core/log.h"
#include "lib/core/service_if_ready.h"
#include "lib/server/api_client.h"
#include "lib/ui/html_content.h"
#include "lib/ui/root_navigator.h"
#include "platform/core/async.h"
#include "platform/core/json_variant.h"
#include "platform/engine/engine.h"
#include "platform/plugins/image_cache.h"

namespace morvaleq {

namespace {

constexpr const char* kAdsKey = "ads";
constexpr qint64 kAdsMaxAgeMs = 6 * 3600 * 1000LL;
// Weights and times beyond this are taken as this, so that sums cannot overflow.
constexpr qint64 kLargestCount = 1'000'000'000;

constexpr std::string_view kTypes[] = {"image_media", "image", "text"};

// A whole number of the value's text form within [floor, kLargestCount]; the
// fallback when it is none.
qint64 countOf(const ordered_json& value, qint64 fallback, qint64 floor) {
  const std::optional<qint64> number = jsonWholeNumber(value);
  if (!number) return fallback;
  return std::clamp(*number, floor, kLargestCount);
}

struct Audience {
  bool admin = false;
  QString type = QStringLiteral("free");
};

Audience currentAudience() {
  const ScreenContext* context = rootNavigatorKey().currentContext();
  if (!context || !context->mounted || !context->userService) return {};
  return {context->userService->isAdmin(), context->userService->userTypeOf()};
}

QCoro::Task<void> fetchIgnoringFailure(std::shared_ptr<plugins::ImageCachePlugin> cache, QUrl url) {
  try {
    co_await cache->fetch(url, kMaxHtmlImageBytes);
  } catch (...) {
    // A picture that cannot be fetched ahead is fetched when it is shown.
  }
}

}  // namespace

// ------------------------------------------------------------------ items

QString ContentItem::text(const char* key) const { return contentText(fields, key).value_or(QString()); }

QStringList ContentItem::set(const char* key) const { return contentSet(fields, key); }

qint64 ContentItem::number(const char* key) const { return jsonInt(jsonAt(fields, key)); }

QVariantMap ContentItem::toVariantMap() const { return jsonToVariant(fields).toMap(); }

namespace {

// The bases of a feed's links: pictures go without the web domain.
struct FeedLinkBases {
  ContentLinkBases links = contentLinkBases(true);
  ContentLinkBases pictures = contentLinkBases(false);
};

// The value normalised where it is: a received text is rewritten without
// being copied first.
void normalizeInPlace(const std::string& key, ordered_json& value, const FeedLinkBases& bases) {
  bool html = false;
  const ContentLinkBases* against = &bases.links;
  // As views, so that most keys differ by their length alone.
  using namespace std::string_view_literals;
  if (key == "body"sv)
    html = true;
  else if (key == "field_remote_media"sv)
    against = &bases.pictures;
  else if (key != "field_link"sv)
    return;
  if (value.is_string()) {
    // Into the value's own text, so that the value is not made again.
    std::string& text = value.get_ref<std::string&>();
    text = rewriteContentText(std::move(text), html, *against);
    return;
  }
  if (const std::optional<QString> rewritten = rewriteContentLinks(value, html, *against)) value = toStd(*rewritten);
}

// The keys whose received values the stored item replaces with their sets
// and counts, in the order they are added when the item lacks them.
enum ComputedKey { kRegion, kBehavior, kTarget, kFrequency, kDisplayTime, kAutoDismissTime, kExcludeChannels, kApps };
constexpr std::string_view kComputedKeys[] = {"field_region",          "field_behavior",     "field_target",
                                              "field_frequency",       "field_display_time", "field_auto_dismiss_time",
                                              "field_exclude_channels", "field_apps"};
constexpr int kComputedCount = int(std::size(kComputedKeys));

int computedKeyOf(const std::string& key) {
  for (int i = 0; i < kComputedCount; ++i)
    if (key == kComputedKeys[i]) return i;
  return -1;
}

// The received values of the computed keys, found in one pass; null for
// those missing. The sets are made of the values themselves.
struct ComputedValues {
  ordered_json* values[kComputedCount] = {};
  const ordered_json& operator[](int key) const {
    static const ordered_json null;
    return values[key] ? *values[key] : null;
  }
};

ordered_json receivedSet(const ComputedValues& received, int key, bool lowerCase, bool dropEmpty) {
  if (!received.values[key]) return receivedContentSet(received[key], lowerCase, dropEmpty);
  return receivedContentSet(std::move(*received.values[key]), lowerCase, dropEmpty);
}

// A set as the caller's texts; its elements are texts, as receivedContentSet makes them.
QStringList textListOf(const ordered_json& set) {
  QStringList list;
  list.reserve(qsizetype(set.size()));
  for (const ordered_json& each : set) list.append(fromStd(each.get_ref<const std::string&>()));
  return list;
}

// The lists of a feed's sets by their received text: a feed repeats a few
// regions and targets over all its items, and the lists share their texts.
class SetTexts {
 public:
  // Where the list of a received text is kept, taken before the text is made
  // a set; none for a value that is not a text.
  std::optional<QStringList>* slotOf(const ordered_json& received) {
    if (!received.is_string()) return nullptr;
    return &lists_[received.get_ref<const std::string&>()];
  }

  static QStringList listOf(std::optional<QStringList>* slot, const ordered_json& set) {
    if (!slot) return textListOf(set);
    if (!*slot) *slot = textListOf(set);
    return **slot;
  }

 private:
  std::unordered_map<std::string, std::optional<QStringList>> lists_;
};

// What a whole feed's items are normalised with.
struct FeedContext {
  FeedLinkBases bases;
  ContentViewer viewer;
  SetTexts targets;
  SetTexts regions;
};

// The stored item and the regions it is shown in; none for one that this app
// never shows. The sets are split once and serve the filter, the item's own
// fields and the caller's index alike.
ContentItemPtr storedWith(ordered_json received, FeedContext& feed, QStringList* regionsOut) {
  if (!received.is_object()) return nullptr;

  // The computed keys' places in the received order, and the type, found in
  // one pass. As the vector it is, so that places are indexes.
  ordered_json::object_t::Container& fields = received.get_ref<ordered_json::object_t&>();
  constexpr size_t kMissing = size_t(-1);
  size_t places[kComputedCount];
  std::fill(std::begin(places), std::end(places), kMissing);
  ComputedValues found;
  const ordered_json* type = nullptr;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (const int key = computedKeyOf(fields[i].first); key >= 0) {
      places[key] = i;
      found.values[key] = &fields[i].second;
    } else if (!type && fields[i].first == std::string_view("field_type")) {
      type = &fields[i].second;
    }
  }
  if (!type || !type->is_string() || std::none_of(std::begin(kTypes), std::end(kTypes), [&](std::string_view each) {
        return type->get_ref<const std::string&>() == each;
      }))
    return nullptr;

  std::optional<QStringList>* targetList = feed.targets.slotOf(found[kTarget]);
  std::optional<QStringList>* regionList = feed.regions.slotOf(found[kRegion]);
  ordered_json apps = receivedSet(found, kApps, true, true);
  ordered_json excluded = receivedSet(found, kExcludeChannels, true, false);
  if (!isContentVisibleTo(apps, excluded, feed.viewer)) return nullptr;
  ordered_json regions = receivedSet(found, kRegion, false, false);
  ordered_json targets = found[kTarget].is_null() ? ordered_json(ordered_json::value_t::array)
                                                  : receivedSet(found, kTarget, false, false);
  const qint64 frequency = countOf(found[kFrequency], 1, 1);

  auto item = std::make_shared<ContentItem>();
  item->targets = SetTexts::listOf(targetList, targets);
  item->frequency = frequency;
  if (regionsOut) *regionsOut = SetTexts::listOf(regionList, regions);
  ordered_json computed[kComputedCount] = {
      std::move(regions),
      receivedSet(found, kBehavior, false, false),
      std::move(targets),
      frequency,
      countOf(found[kDisplayTime], 0, 0),
      countOf(found[kAutoDismissTime], 0, 0),
      std::move(excluded),
      std::move(apps),
  };

  // In the received order; the computed values take their keys' places.
  for (size_t i = 0; i < fields.size(); ++i) {
    const auto computedKey = std::find(std::begin(places), std::end(places), i);
    if (computedKey != std::end(places))
      fields[i].second = std::move(computed[computedKey - std::begin(places)]);
    else
      normalizeInPlace(fields[i].first, fields[i].second, feed.bases);
  }
  // Added only when missing, so no key is searched for a duplicate.
  for (int i = 0; i < kComputedCount; ++i)
    if (places[i] == kMissing) fields.emplace_back(std::string(kComputedKeys[i]), std::move(computed[i]));

  // The received item becomes the stored one: its keys and the values that
  // stay as they came are not copied.
  item->fields = std::move(received);
  static qint64 lastId = 0;
  item->id = ++lastId;
  return item;
}

}  // namespace

std::pair<std::string, ordered_json> normalizeContentItem(const std::string& key, const ordered_json& value) {
  std::pair<std::string, ordered_json> normalized{key, value};
  normalizeInPlace(normalized.first, normalized.second, FeedLinkBases());
  return normalized;
}

ContentItemPtr storedContentItem(const ordered_json& received) {
  FeedContext feed;
  return storedWith(received, feed, nullptr);
}

RegionItems indexAdItems(QList<ordered_json> received) {
  FeedContext feed;
  RegionItems regions;
  QStringList itemRegions;
  for (ordered_json& each : received) {
    const ContentItemPtr item = storedWith(std::move(each), feed, &itemRegions);
    if (!item) continue;
    for (const QString& region : std::as_const(itemRegions)) regions[region].append(item);
  }
  return regions;
}

// ------------------------------------------------------------------ store

QHash<QString, RegionItems>& adItems() {
  static QHash<QString, RegionItems> items;
  return items;
}

QHash<QString, qint64>& rotationCounters() {
  static QHash<QString, qint64> counters;
  return counters;
}

QHash<QString, int>& shownCounts() {
  static QHash<QString, int> counts;
  return counts;
}

QHash<QString, ordered_json>& topSitesByLanguage() {
  static QHash<QString, ordered_json> sites;
  return sites;
}

QHash<QString, ordered_json>& faqByLanguage() {
  static QHash<QString, ordered_json> faq;
  return faq;
}

void resetContentStore() {
  adItems().clear();
  topSitesByLanguage().clear();
  faqByLanguage().clear();
  rotationCounters().clear();
  shownCounts().clear();
}

QCoro::Task<bool> refreshAdsFeed(std::optional<QString> language) {
  const QString lang = language.value_or(appValues().currentLanguage);
  QPointer<ApiClient> api(serviceIfReady<ApiClient>().get());
  if (!api) co_return false;
  NeedsFetchOptions due;
  due.forLanguage = lang;
  due.maxAgeMs = kAdsMaxAgeMs;
  due.requireServerTime = false;
  const QString key = QString::fromLatin1(kAdsKey);
  if (!api->needsFetch(key, due)) co_return false;

  api->fetchInProgress.insert(key, true);
  ApiClient::FeedReply feed;
  try {
    feed = co_await api->fetchFeedReply(QString::fromLatin1(ApiClient::kAdsFeed), lang);
  } catch (...) {
    writeLog(QStringLiteral("Advertisement feed failed: ") + describeException(std::current_exception()));
    if (api) api->fetchInProgress.insert(key, false);
    co_return false;
  }
  if (!api) co_return false;
  MarkFetchedOptions fetched;
  fetched.forLanguage = lang;
  api->markFetched(key, fetched);
  if (feed.malformed) {
    // The language keeps the advertisements it had.
    writeLog(QStringLiteral("Advertisement feed is malformed"));
    api->fetchInProgress.insert(key, false);
    co_return false;
  }

  adItems()[lang] = indexAdItems(std::move(feed.items));
  api->fetchInProgress.insert(key, false);

  if (lang == appValues().currentLanguage) {
    warmUpContentRotation();
    co_return true;
  }
  co_return co_await refreshAdsFeed(appValues().currentLanguage);
}

bool matchesContentTarget(const ContentItem& item, bool isAdmin, const QString& userType) {
  const QStringList& targets = item.targets;
  if (!isAdmin && targets.contains(QLatin1String("admin"))) return false;
  if (isAdmin && targets.contains(QLatin1String("admin_exclude"))) return false;
  return targets.contains(userType);
}

QList<ContentItemPtr> contentItemsForRegion(const QString& region) {
  const auto language = adItems().constFind(appValues().currentLanguage);
  if (language == adItems().constEnd()) return {};
  const auto items = language->constFind(region);
  if (items == language->constEnd()) return {};
  const Audience audience = currentAudience();
  QList<ContentItemPtr> targeted;
  targeted.reserve(items->size());
  for (const ContentItemPtr& item : *items)
    if (matchesContentTarget(*item, audience.admin, audience.type)) targeted.append(item);
  return targeted;
}

bool isContentShowing(const QString& region) { return shownCounts().value(region) > 0; }

std::optional<ContentEntry> pickContentItem(const QString& region, bool force) {
  if (!force && isContentShowing(region)) return std::nullopt;
  const QList<ContentItemPtr> items = contentItemsForRegion(region);
  if (items.isEmpty()) return std::nullopt;
  const qsizetype count = items.size();
  qint64 total = 0;
  for (const ContentItemPtr& item : items) total += item->frequency;
  // Each item holds "field_frequency" consecutive counter values.
  qint64 counter = rotationCounters().value(region);
  if (counter >= total || counter < 0) counter = ((counter % total) + total) % total;
  qsizetype chosen = 0;
  qsizetype next = 0;
  qint64 sum = 0;
  for (qsizetype i = 0; i < count; ++i) {
    sum += items[i]->frequency;
    if (counter < sum) {
      chosen = i;
      next = counter + 1 == sum ? (i + 1) % count : i;
      break;
    }
  }
  precacheContentImage(*items[chosen]);
  if (next != chosen) precacheContentImage(*items[next]);
  return ContentEntry{region, items[chosen]};
}

void markContentShown(const QString& region) {
  ++shownCounts()[region];
  ++rotationCounters()[region];
}

void markContentHidden(const QString& region) {
  auto it = shownCounts().find(region);
  if (it != shownCounts().end()) --it.value();
}

void warmUpContentRotation() {
  const auto language = adItems().constFind(appValues().currentLanguage);
  if (language == adItems().constEnd()) return;
  const QStringList regions = language->keys();
  for (const QString& region : regions) pickContentItem(region, true);
}

void precacheContentImage(const ContentItem& item) {
  const QString type = item.text("field_type");
  if (type != QLatin1String("image_media") && type != QLatin1String("image")) return;
  const QString address = item.text("field_remote_media");
  if (!address.isEmpty()) precacheImage(address);
}

void precacheImage(const QString& address) {
  const ScreenContext* context = rootNavigatorKey().currentContext();
  if (!context || !context->mounted) return;
  auto* engine = engine::Engine::instance();
  auto cache = engine ? engine->plugins().tryGet<plugins::ImageCachePlugin>() : nullptr;
  if (cache) spawn(fetchIgnoringFailure(std::move(cache), QUrl(address)));
}

QVariantMap contentEntryMap(const ContentEntry& entry) {
  QVariantMap map = entry.item ? entry.item->toVariantMap() : QVariantMap();
  map.insert(QStringLiteral("region"), entry.region);
  if (entry.item) map.insert(QStringLiteral("contentId"), entry.item->id);
  return map;
}

std::optional<ContentEntry> contentEntryFromMap(const QVariantMap& map) {
  const QString region = map.value(QStringLiteral("region")).toString();
  if (region.isEmpty()) return std::nullopt;
  const qint64 id = map.value(QStringLiteral("contentId")).toLongLong();
  if (id > 0) {
    for (const RegionItems& regions : std::as_const(adItems()))
      for (const ContentItemPtr& item : regions.value(region))
        if (item->id == id) return ContentEntry{region, item};
  }
  QVariantMap fields = map;
  fields.remove(QStringLiteral("region"));
  fields.remove(QStringLiteral("contentId"));
  auto item = std::make_shared<ContentItem>();
  item->fields = variantToJson(fields);
  item->targets = item->set("field_target");
  item->frequency = std::max<qint64>(1, item->number("field_frequency"));
  return ContentEntry{region, item};
}

bool isSameContentItem(const ContentEntry& a, const ContentEntry& b) {
  if (a.region != b.region || !a.item || !b.item) return false;
  if (a.item == b.item) return true;
  for (const char* key : {"title", "field_type", "field_remote_media", "field_link", "body"})
    if (contentText(a.item->fields, key) != contentText(b.item->fields, key)) return false;
  QStringList first = a.item->set("field_behavior");
  QStringList second = b.item->set("field_behavior");
  first.sort();
  second.sort();
  return first == second;
}

}  // namespace morvaleq
