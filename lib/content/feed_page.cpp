/*
 * Runs the two jobs a feed page starts with, side by side: loading the feed into the localizer and
 * asking whether the "more" address can be opened. Each reports through changed() when it ends.
 * The button's label is looked up whenever showMore() is read, so a new translation can show or
 * hide the button without another check of the link.
 */
#include "lib/content/feed_page.h"

#include <QPointer>

#include "lib/core/app_config.h"
#include "lib/core/localizer.h"
#include "lib/ui/navigation.h"
#include "lib/ui/root_navigator.h"
#include "platform/core/async.h"

namespace morvaleq {

FeedPage::FeedPage(ScreenContext* context, Feed feed, QObject* parent)
    : QObject(parent), context_(context), feed_(feed) {
  if (Localizer* texts = localizer()) connect(texts, &Localizer::changed, this, [this] { rebuild(); });
  spawn(load(false));
  spawn(checkMore());
}

Localizer* FeedPage::localizer() const {
  return context_ && context_->localizer ? context_->localizer.get() : nullptr;
}

QCoro::Task<void> FeedPage::load(bool force) {
  // The page may be destroyed during the wait, so this guard is tested before a member is touched
  // again.
  QPointer<FeedPage> self(this);
  loaded_ = false;
  emit changed();
  co_await feed_.refresh(localizer(), force);
  if (!self) co_return;
  loaded_ = true;
  emit changed();
}

QCoro::Task<void> FeedPage::checkMore() {
  QPointer<FeedPage> self(this);
  const std::optional<QString> link = appConfig().remoteValue(QString::fromLatin1(feed_.moreLinkKey));
  const bool allowed = link && co_await canOpenLink(*link);
  if (!self) co_return;
  moreAllowed_ = allowed;
  emit changed();
}

bool FeedPage::showMore() const {
  if (!moreAllowed_) return false;
  Localizer::Options options;
  options.fallback = QString();
  const Localizer* texts = localizer();
  return texts && !texts->translate(QString::fromLatin1(feed_.moreLabelKey), options).isEmpty();
}

void FeedPage::openMore() {
  LinkOptions options;
  options.type = QString::fromLatin1(feed_.moreEvent);
  options.context = context_;
  spawn(openLink(appConfig().remoteValue(QString::fromLatin1(feed_.moreLinkKey)), options));
}

void FeedPage::refresh() { spawn(load(true)); }

}  // namespace morvaleq
