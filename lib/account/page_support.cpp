/*
 * Searches the router's stack from the top down, by name and then by state, to pop down past the
 * page found.
 */
#include "lib/account/page_support.h"

#include "lib/ui/screens.h"

namespace morvaleq::accountPages {

void returnBelow(const QString& prev, const QObject* page) {
  ScreenContext* context = rootContext();
  Navigator* router = context ? context->router.data() : nullptr;
  if (!router) return;
  const QList<RoutePage*> pages = router->pages();
  qsizetype start = -1;
  for (qsizetype i = pages.size() - 1; i >= 0 && start < 0; --i)
    if (pages.at(i)->name() == prev) start = i;
  for (qsizetype i = pages.size() - 1; i >= 0 && start < 0; --i)
    if (pages.at(i)->state() == page) start = i;
  if (start < 0) return;
  // The index serves as the number of pages to keep, which removes the found page too: found at 2,
  // pages 0 and 1 stay.
  const int keep = int(qMax<qsizetype>(start, 1));
  while (router->depth() > keep && router->canPop()) router->pop();
}

}  // namespace morvaleq::accountPages
