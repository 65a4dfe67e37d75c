/*
 * Gives start-up one call that runs the three content registrations in turn, advertisement views
 * first.
 */
#include "lib/content/content_screens.h"

#include "lib/content/ad_view.h"
#include "lib/content/faq_screen.h"
#include "lib/content/top_sites_screen.h"

namespace morvaleq {

void registerContentScreens() {
  registerContentViews();
  registerTopSitesScreen();
  registerFaqScreen();
}

}  // namespace morvaleq
