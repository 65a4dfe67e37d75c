/*
 * Loads the top-sites and FAQ feeds and turns their raw items into per-language entries that pages
 * read synchronously. Both refresh functions hand a key, a feed kind and a store callback to one
 * shared coroutine, which does the gating, fetching and error handling. The callback normalises
 * the items, drops those not meant for this app, and replaces the language's entry in the content
 * store. Listeners are notified only after that, so a rebuilding page reads the new entry.
 */
#include "lib/content/content_feeds.h"

#include <QPointer>
#include <functional>

#include "lib/content/content_items.h"
#include "lib/content/content_store.h"
#include "lib/core/app_config.h"
#include "lib/core/app_values.h"
#include "lib/core/localizer.h"
#include "lib/core/log.h"
#include "lib/core/service_if_ready.h"
#include "lib/server/api_client.h"
#include "lib/ui/root_navigator.h"
#include "platform/core/async.h"

namespace morvaleq {

namespace {

constexpr const char* kTopSitesKey = "top_sites";
constexpr const char* kFaqKey = "faq";

using FeedStore = std::function<void(const QString& language, const QList<ordered_json>& items)>;

// One load of a page's feed into the localizer: when due, with the fetch
// cache's in-progress flag set while it runs; an expired sign-in is handled.
QCoro::Task<void> loadFeed(QPointer<Localizer> localizer, const char* key, const char* kind, bool force,
                           FeedStore store) {
  if (!localizer) co_return;
  // Taken once before the wait: if the user switches language meanwhile, the reply is still stored
  // under the language it was requested in.
  const QString language = localizer->language();
  QPointer<ApiClient> api(serviceIfReady<ApiClient>().get());
  if (!api) co_return;
  NeedsFetchOptions due;
  due.forLanguage = language;
  due.compareModified = !force;
  const QString fetchKey = QString::fromLatin1(key);
  if (!api->needsFetch(fetchKey, due)) co_return;
  // Set before the first suspension, so another call made during the wait already finds it.
  api->fetchInProgress.insert(fetchKey, true);
  try {
    const ApiClient::FeedReply feed = co_await api->fetchFeedReply(QString::fromLatin1(kind), language);
    // The client may be destroyed while the coroutine is suspended; its flags then went with it.
    if (!api) co_return;
    MarkFetchedOptions fetched;
    fetched.forLanguage = language;
    // A malformed reply counts as fetched too; only the store and the notification are skipped for
    // it.
    api->markFetched(fetchKey, fetched);
    api->fetchInProgress.insert(fetchKey, false);
    if (feed.malformed) {
      writeLog(QStringLiteral("The %1 feed is malformed").arg(fetchKey));
    } else {
      store(language, feed.items);
      if (localizer) localizer->notifyListeners();
    }
  } catch (...) {
    // An exception from the store callback also lands here, with the flag already cleared, so
    // clearing must stay repeatable.
    if (api) api->fetchInProgress.insert(fetchKey, false);
    ApiClient::handleApiAuthError(localizer.data(), std::current_exception());
  }
}

void precacheLogos(const ordered_json& sites) {
  const qint64 count = jsonInt(ordered_json(toStd(
      appConfig().remoteValue(QStringLiteral("top_sites_precache_images")).value_or(QStringLiteral("0")))));
  if (count <= 0) return;
  const ScreenContext* context = rootNavigatorKey().currentContext();
  if (!context || !context->mounted) return;
  qint64 taken = 0;
  for (const ordered_json& site : sites) {
    // Counts sites, not logos: with a count of 3, a second site without a logo still uses a place,
    // and at most two pictures are loaded.
    if (taken++ >= count) break;
    const QString logo = contentText(site, "field_logo").value_or(QString());
    if (!logo.isEmpty()) precacheImage(logo);
  }
}

// The first link of a bar-separated text.
ordered_json firstLink(const ordered_json& value) {
  if (!value.is_string()) return value;
  // Cut before rewriting, because a plain link is rewritten only at its start: "/a|/b" becomes
  // "/a", and only that gets a base.
  const QString first = fromStd(value.get<std::string>()).section(QLatin1Char('|'), 0, 0);
  return toStd(rewriteContentLinks(ordered_json(toStd(first))).value_or(first));
}

}  // namespace

// ------------------------------------------------------------------ top sites

ordered_json normalizeTopSiteItem(const ordered_json& item) {
  ordered_json normalized = item;
  if (!normalized.is_object()) return normalized;
  if (normalized.contains("field_logo")) {
    if (const std::optional<QString> logo = rewriteContentLinks(normalized["field_logo"], false, false))
      normalized["field_logo"] = toStd(*logo);
  }
  if (normalized.contains("field_links")) normalized["field_links"] = firstLink(normalized["field_links"]);
  // Written even when the field is absent. "A|a|" gives ["a"] for apps but ["a", ""] for channels,
  // which keep the empty part. An empty apps set means every app.
  normalized["field_exclude_channels"] = channelsSetOf(jsonAt(item, "field_exclude_channels"));
  normalized["field_apps"] = appsSetOf(jsonAt(item, "field_apps"));
  return normalized;
}

QCoro::Task<void> refreshTopSites(Localizer* localizer, bool force) {
  co_await loadFeed(localizer, kTopSitesKey, ApiClient::kTopSitesFeed, force,
                    [](const QString& language, const QList<ordered_json>& items) {
                      ordered_json sites = ordered_json::array();
                      for (const ordered_json& item : items) {
                        // Normalising comes first because the visibility check compares exact text
                        // with a lower-case alias and does not lower the item's sets itself.
                        ordered_json site = normalizeTopSiteItem(item);
                        if (isContentItemVisible(site)) sites.push_back(std::move(site));
                      }
                      // Must run before the list is moved into the store.
                      precacheLogos(sites);
                      topSitesByLanguage().insert(language, std::move(sites));
                    });
}

ordered_json topSitesForLanguage(const Localizer& localizer) {
  return topSitesByLanguage().value(localizer.language(), ordered_json::array());
}

// ------------------------------------------------------------------ FAQ

std::pair<std::string, ordered_json> parseFaqItemField(const std::string& key, const ordered_json& value) {
  if (key == "field_links" && value.is_string() && !value.get<std::string>().empty()) {
    // The field holds JSON objects without their brackets: {"uri":"/a"},{"uri":"/b"} becomes a
    // list of two once wrapped.
    std::optional<ordered_json> links = parseJson(QStringLiteral("[") + fromStd(value.get<std::string>()) + ']');
    if (!links) return {key, value};
    for (ordered_json& link : *links) {
      // Such an entry stays in the list unchanged.
      if (!link.is_object() || !link.contains("uri")) continue;
      if (const std::optional<QString> uri = rewriteContentLinks(link["uri"])) link["uri"] = toStd(*uri);
    }
    return {key, std::move(*links)};
  }
  // Kept raw; the app filter in refreshFaq reads this field from the received item.
  if (key == "field_apps") return {key, value};
  const std::optional<QString> rewritten = rewriteContentLinks(value, true);
  // Only null has no rewritten form, and it stays null.
  if (!rewritten) return {key, value};
  return {key, ordered_json(toStd(*rewritten))};
}

QCoro::Task<void> refreshFaq(Localizer* localizer, bool force) {
  co_await loadFeed(localizer, kFaqKey, ApiClient::kFaqFeed, force,
                    [](const QString& language, const QList<ordered_json>& items) {
                      const QString alias = appAlias().toLower();
                      ordered_json categories = ordered_json::object();
                      for (const ordered_json& item : items) {
                        const QStringList apps = jsonTextList(appsSetOf(jsonAt(item, "field_apps")));
                        if (!apps.isEmpty() && !apps.contains(alias)) continue;
                        // Items without a category gather under the empty name.
                        const std::string category =
                            toStd(contentText(item, "field_category").value_or(QString()));
                        ordered_json parsed = ordered_json::object();
                        for (auto it = item.begin(); it != item.end(); ++it) {
                          auto [key, value] = parseFaqItemField(it.key(), it.value());
                          parsed[key] = std::move(value);
                        }
                        // A new category starts as null, which push_back turns into an array; the
                        // ordered object keeps categories in order of first appearance.
                        categories[category].push_back(std::move(parsed));
                      }
                      faqByLanguage().insert(language, std::move(categories));
                    });
}

ordered_json faqItemsForLanguage(const Localizer& localizer) {
  return faqByLanguage().value(localizer.language(), ordered_json::object());
}

}  // namespace morvaleq
