// The form of the server's content-feed items, shared by the advertisement,
// top-sites and FAQ feeds: values read through their text form, bar-separated
// sets, the app and channel filter, and the rewriting of server-relative and
// "internal:" links into absolute ones.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <vector>

#include "lib/core/json_values.h"

namespace morvaleq {

// The channels this build belongs to, lower-cased.
const QStringList& buildChannel();

// The text form of an item's value; none when the key is missing or null.
std::optional<QString> contentText(const ordered_json& item, const char* key);

// A bar-separated value as a set, in first-seen order. `lowerCase` folds the
// text first, `dropEmpty` leaves the empty text out.
QStringList splitContentSet(const QString& text, bool lowerCase, bool dropEmpty);
// The JSON array form in which the stores keep a set.
ordered_json contentSetJson(const QStringList& set);
// A set kept as an array of texts; a text is split as received.
QStringList contentSet(const ordered_json& item, const char* key);
// A received value's text form (none for null) split as splitContentSet does,
// as the array the stores keep, read from its UTF-8 form: a feed splits
// several sets of each of its items.
ordered_json receivedContentSet(const ordered_json& value, bool lowerCase, bool dropEmpty);
// The same of a value handed over: its text becomes the set's first part
// instead of being copied.
ordered_json receivedContentSet(ordered_json&& value, bool lowerCase, bool dropEmpty);

// The app and channel filter on an item whose "field_apps" and
// "field_exclude_channels" are sets already.
bool isContentItemVisible(const ordered_json& item);
// The same filter over the sets themselves, as arrays of texts.
bool isContentVisibleTo(const ordered_json& apps, const ordered_json& excludedChannels);
// The app alias and the build's channels as the filter compares them, taken
// once for a whole feed.
struct ContentViewer {
  ContentViewer();
  std::string app;
  std::vector<std::string> channels;
};
bool isContentVisibleTo(const ordered_json& apps, const ordered_json& excludedChannels,
                        const ContentViewer& viewer);
// The filter's sets read from a received item: "field_apps" and
// "field_exclude_channels" lower-cased and split, the empty app removed.
ordered_json appsSetOf(const ordered_json& value);
ordered_json channelsSetOf(const ordered_json& value);

// What server-relative ("/") and "internal:" addresses are made absolute
// against: for links and for pictures. Reading them takes the current host,
// language and web domain, so a whole feed takes them once.
struct ContentLinkBases {
  std::string relative;  // "/" of a link
  std::string internal;  // "internal:" of a link
  std::string content;   // "/" of a picture
  std::string language;  // "internal:" of a picture
};
ContentLinkBases contentLinkBases(bool useWebDomain);

// Makes server texts' addresses absolute. Not a text: its text form, not
// rewritten; null or missing: none. `html`: the href and src attributes of
// an HTML text; otherwise the value is one link, read as HTML text first.
std::optional<QString> rewriteContentLinks(const ordered_json& value, bool html = false,
                                           bool useWebDomain = true);
std::optional<QString> rewriteContentLinks(const ordered_json& value, bool html, const ContentLinkBases& bases);
// The rewriting of a text value, on its UTF-8 form.
std::string rewriteContentText(std::string text, bool html, const ContentLinkBases& bases);

}  // namespace morvaleq
