// Puts the store's pages on their routes.
#pragma once

namespace morvaleq {

void registerStoreScreens();

}  // namespace morvaleq
