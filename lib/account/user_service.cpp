#include "lib/account/user_service.h"

namespace morvaleq {

namespace {
std::optional<UserPlaceholders>& placeholders() {
  static std::optional<UserPlaceholders> user;
  return user;
}
}  // namespace

const std::optional<UserPlaceholders>& currentUserPlaceholders() { return placeholders(); }

void setCurrentUserPlaceholders(std::optional<UserPlaceholders> user) { placeholders() = std::move(user); }

}  // namespace morvaleq
