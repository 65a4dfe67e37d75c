/*
 * Turns the stored FAQ items of the localizer's language into lists for QML and keeps track of
 * which entries are open. That state is an "expanded" key inside the stored items, not a field of
 * the screen, so it outlives the page. A new screen over loaded items therefore begins by
 * resetting what an earlier one left, and setExpanded then changes single entries by their
 * position.
 */
#include "lib/content/faq_screen.h"

#include <QPointer>
#include <iterator>

#include "lib/content/content_feeds.h"
#include "lib/content/content_items.h"
#include "lib/content/content_store.h"
#include "lib/core/app_config.h"
#include "lib/core/localizer.h"
#include "lib/server/html_text.h"
#include "lib/ui/navigation.h"
#include "lib/ui/root_navigator.h"
#include "lib/ui/screens.h"
#include "platform/core/async.h"

namespace morvaleq {

namespace {

const FeedPage::Feed kFeed{&refreshFaq, "faq_link", "faq_more", "launch_url_faq_more"};

// "field_app_content" when it is a non-empty text, else "body".
QString answerOf(const ordered_json& item) {
  const ordered_json& app = jsonAt(item, "field_app_content");
  if (app.is_string() && !app.get<std::string>().empty()) return fromStd(app.get<std::string>());
  return contentText(item, "body").value_or(QString());
}

QVariantList buttonsOf(const ordered_json& item) {
  QVariantList buttons;
  const ordered_json& links = jsonAt(item, "field_links");
  if (!links.is_array()) return buttons;
  for (const ordered_json& link : links) {
    const std::optional<QString> title = contentText(link, "title");
    // A link needs a title to become a button; one without "uri" still becomes a button, with an
    // empty address.
    if (!link.is_object() || !title) continue;
    buttons << QVariantMap{{QStringLiteral("title"), *title},
                           {QStringLiteral("uri"), contentText(link, "uri").value_or(QString())}};
  }
  return buttons;
}

}  // namespace

FaqScreen::FaqScreen(ScreenContext* context, std::optional<QString> title, bool contain, QObject* parent)
    : FeedPage(context, kFeed, parent) {
  markExpanded(title, contain);
}

// Compares titles as lower-cased plain text, so markup in the feed's title does not matter. For
// the title "Pay", an entry "How to <b>pay</b>" opens only with `contain`; without it the whole
// text must be "pay". No title closes every entry, while an empty one with `contain` opens each
// entry that has a "title" key.
void FaqScreen::markExpanded(const std::optional<QString>& title, bool contain) {
  Localizer* texts = localizer();
  // Checked first because operator[] below would insert a null feed for a language that has none.
  if (!texts || !faqByLanguage().contains(texts->language())) return;
  const QString wanted = title ? title->toLower() : QString();
  ordered_json& faq = faqByLanguage()[texts->language()];
  for (auto category = faq.begin(); category != faq.end(); ++category) {
    for (ordered_json& item : category.value()) {
      bool open = false;
      if (title && item.contains("title")) {
        const QString text = htmlTextContent(contentText(item, "title").value_or(QString())).toLower();
        open = text == wanted || (contain && text.contains(wanted));
      }
      if (open)
        item["expanded"] = true;
      else
        item.erase("expanded");
    }
  }
}

bool FaqScreen::empty() const {
  const Localizer* texts = localizer();
  return !texts || faqItemsForLanguage(*texts).empty();
}

QVariantList FaqScreen::categories() const {
  QVariantList categories;
  const Localizer* texts = localizer();
  if (!texts) return categories;
  const ordered_json faq = faqItemsForLanguage(*texts);
  for (auto it = faq.begin(); it != faq.end(); ++it) {
    QVariantList entries;
    for (const ordered_json& item : it.value()) {
      entries << QVariantMap{{QStringLiteral("title"), contentText(item, "title").value_or(QString())},
                             {QStringLiteral("body"), answerOf(item)},
                             {QStringLiteral("links"), buttonsOf(item)},
                             {QStringLiteral("expanded"), jsonIsTrue(jsonAt(item, "expanded"))}};
    }
    categories << QVariantMap{{QStringLiteral("name"), fromStd(it.key())}, {QStringLiteral("entries"), entries}};
  }
  return categories;
}

// Both indexes count from 0 in the order categories() lists them, so 1 and 0 mean the second
// category's first entry.
void FaqScreen::setExpanded(int category, int entry, bool expanded) {
  Localizer* texts = localizer();
  if (!texts || !faqByLanguage().contains(texts->language())) return;
  ordered_json& faq = faqByLanguage()[texts->language()];
  // std::advance does no range check of its own, so the index must be within the feed before the
  // iterator moves.
  if (category < 0 || category >= int(faq.size())) return;
  auto group = faq.begin();
  std::advance(group, category);
  ordered_json& items = group.value();
  if (!items.is_array() || entry < 0 || entry >= int(items.size())) return;
  items[size_t(entry)]["expanded"] = expanded;
  // Sent after the store is written, so that a listener reading categories() again finds the new
  // state.
  emit changed();
}

void FaqScreen::openEntryLink(const QString& uri) {
  LinkOptions options;
  options.type = QStringLiteral("launch_url_faq");
  options.context = context_;
  spawn(openLink(uri, options));
}

void registerFaqScreen() {
  registerScreen(QStringLiteral("faq"), [](const RouteArguments& arguments) {
    // Stays unset when the route has no "title", which markExpanded treats differently from an
    // empty title.
    std::optional<QString> title;
    if (arguments.values.contains(QStringLiteral("title")))
      title = arguments.values.value(QStringLiteral("title")).toString();
    const bool contain = arguments.values.value(QStringLiteral("contain")).toBool();
    auto state = std::make_unique<FaqScreen>(rootNavigatorKey().currentContext(), title, contain);
    ScreenPage page;
    page.source = QUrl(QStringLiteral("qrc:/lib/content/FaqScreen.qml"));
    page.properties.insert(QStringLiteral("objectName"), QStringLiteral("faqScreen"));
    // The pointer is taken before `state` is moved from; the move hands over ownership and leaves
    // the object's address unchanged.
    page.properties.insert(QStringLiteral("screenState"), QVariant::fromValue<QObject*>(state.get()));
    page.state = std::move(state);
    return page;
  });
}

}  // namespace morvaleq
