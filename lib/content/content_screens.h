// The content pages' part in navigation: the advertisement views' QML types
// and the screens of the top-sites and FAQ routes. Start-up runs it once.
#pragma once

namespace morvaleq {

void registerContentScreens();

}  // namespace morvaleq
