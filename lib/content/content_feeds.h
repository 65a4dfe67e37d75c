// The top-sites and FAQ feeds: loaded by language into the content store
// (topSitesByLanguage, faqByLanguage), then the localizer's listeners (the
// pages) rebuild.
// Each load replaces the language's entry whole; a failed or malformed feed
// leaves it as it was.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <utility>

#include "lib/core/json_values.h"

namespace morvaleq {

class Localizer;

// ---------------------------------------------------------------- top sites
// Loads the localizer's language when due; `force` loads unless a load runs.
// Never fails.
QCoro::Task<void> refreshTopSites(Localizer* localizer, bool force = false);
// The logo as a link without the web base, only the first of the bar-separated
// links, and the filter's sets.
ordered_json normalizeTopSiteItem(const ordered_json& item);
// The items of the localizer's language; an empty list without any.
ordered_json topSitesForLanguage(const Localizer& localizer);

// ---------------------------------------------------------------- FAQ
QCoro::Task<void> refreshFaq(Localizer* localizer, bool force = false);
// The key with its normalised value: HTML fields rewritten, "field_links"
// decoded into its list of buttons; a value that cannot be normalised stays.
std::pair<std::string, ordered_json> parseFaqItemField(const std::string& key, const ordered_json& value);
// Category -> its items, categories in feed order; an empty map without any.
ordered_json faqItemsForLanguage(const Localizer& localizer);

}  // namespace morvaleq
