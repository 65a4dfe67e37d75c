// The FAQ page: the FAQ feed's entries by category, each expandable to its
// answer with its link buttons, and a "more" link. Its route's "title" (and
// "contain") open matching entries. FaqScreen.qml draws it.
#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <optional>

#include "lib/content/feed_page.h"

namespace morvaleq {

class Localizer;
struct ScreenContext;

class FaqScreen : public FeedPage {
  Q_OBJECT
  Q_PROPERTY(bool empty READ empty NOTIFY changed)
  // Each category as {"name", "entries": [{"title", "body", "links": [{"title", "uri"}], "expanded"}]}.
  Q_PROPERTY(QVariantList categories READ categories NOTIFY changed)

 public:
  FaqScreen(ScreenContext* context, std::optional<QString> title, bool contain, QObject* parent = nullptr);

  bool empty() const;
  QVariantList categories() const;

  // Opens or closes the entry of the category (both by position).
  Q_INVOKABLE void setExpanded(int category, int entry, bool expanded);
  Q_INVOKABLE void openEntryLink(const QString& uri);

 private:
  void markExpanded(const std::optional<QString>& title, bool contain);
};

void registerFaqScreen();

}  // namespace morvaleq
