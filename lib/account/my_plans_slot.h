// The account page's place for the user's plans (`MyPlansSection`). The store
// owns the section and fills this place at start-up; until then the page
// shows nothing there.
#pragma once

#include <QObject>
#include <QUrl>
#include <functional>
#include <memory>

namespace morvaleq {

struct MyPlansSectionSlot {
  // The section's QML; it gets its state as the property "sectionState".
  QUrl source;
  // One state per account page, which the page owns and releases with it.
  std::function<std::unique_ptr<QObject>()> makeState;
};

void installMyPlansSection(MyPlansSectionSlot slot);
// Empty until the store installed its section.
const MyPlansSectionSlot& myPlansSection();

}  // namespace morvaleq
