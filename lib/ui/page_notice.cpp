/*
 * Holds the one notice text and sets a timer on each show() that ends in hide().
 */
#include "lib/ui/page_notice.h"

namespace morvaleq {

PageNotice& PageNotice::instance() {
  static PageNotice notice;
  return notice;
}

void PageNotice::show(const QString& text) {
  text_ = text;
  timer_ = Timer::oneShot(kShownMs, this, [this] { hide(); });
  emit changed();
}

void PageNotice::hide() {
  timer_.cancel();
  // Without a text there is no change to signal.
  if (text_.isEmpty()) return;
  text_.clear();
  emit changed();
}

}  // namespace morvaleq
