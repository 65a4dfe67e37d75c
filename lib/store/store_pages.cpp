/*
 * Gives the store pages the root view's user token and store service, with an empty or null result
 * when the context is missing, and tests texts for numbered lists.
 */
#include "lib/store/store_pages.h"

#include <QRegularExpression>

#include "lib/account/user_service.h"
#include "lib/store/store_service.h"

namespace morvaleq::storePages {

QString currentUserToken() {
  const ScreenContext* context = rootContext();
  if (!context || !context->userService) return QString();
  const std::optional<User> user = context->userService->currentUser();
  return user ? user->token : QString();
}

std::shared_ptr<StoreService> rootStoreService() {
  const ScreenContext* context = rootContext();
  return context ? context->storeService : nullptr;
}

bool hasNumberedLines(const QString& text) {
  // The first line has no break before it: "1. a\n2. b\n3. c" matches twice and counts as a list,
  // "1. a\n2. b" matches once and does not.
  static const QRegularExpression kNumberedLine(QStringLiteral("\\n\\d"));
  if (text.isEmpty()) return false;
  auto matches = kNumberedLine.globalMatch(text);
  int count = 0;
  while (matches.hasNext() && count < 2) {
    matches.next();
    ++count;
  }
  return count > 1;
}

}  // namespace morvaleq::storePages
