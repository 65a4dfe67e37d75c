// What the store's pages share: the signed-in user's token, the store service
// of the root view, and their texts.
#pragma once

#include <QString>
#include <memory>

#include "lib/account/page_support.h"

namespace morvaleq {

class StoreService;

namespace storePages {

using accountPages::isShown;
using accountPages::rootContext;
using accountPages::translated;
using accountPages::translatedFirst;

// The current user's token; the empty text without a user.
QString currentUserToken();
// The root view's store service; null without one.
std::shared_ptr<StoreService> rootStoreService();

// More than one line break followed by a digit: a numbered list, shown left-aligned.
bool hasNumberedLines(const QString& text);

}  // namespace storePages
}  // namespace morvaleq
