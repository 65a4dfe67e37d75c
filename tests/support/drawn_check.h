// What a person sees wrong in a drawn window, read from the item tree and the
// pixels together: an item drawn past the window's edge, or past the side of
// a scrolling view that does not scroll that way, or out of reach of its
// scrolling; a text with a string that paints nothing (no size, transparent,
// or in the colour of what lies under it); two texts drawn over each other; a
// picture that did not load; and every warning QML printed meanwhile. What a
// text paints is what changes in the picture when it is hidden; a text behind
// a panel or a dark barrier (less than a quarter of it shows through) is not
// on show and counts for neither of the text checks.
#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <string>

class QQuickItem;
class QQuickWindow;

namespace morvaleq::testing {

struct DrawnFault {
  QString item;  // what a reader looks for: its objectName or kind, its text, where it is
  QString problem;
  const QQuickItem* source = nullptr;  // the same item whatever it shows or where it is scrolled
};

// Collects what QML warns about while it lives; one at a time in a program.
class QmlWarnings {
 public:
  QmlWarnings();
  ~QmlWarnings();
  QmlWarnings(const QmlWarnings&) = delete;
  QmlWarnings& operator=(const QmlWarnings&) = delete;
  // The warnings since the last call.
  QStringList take();
};

// Every item the window shows now, to tell afterwards what an interaction brought up.
QSet<const QQuickItem*> itemsIn(QQuickWindow& window);

// Checks the window as it draws now. With `known`, only faults that involve
// an item outside it count: what a tap added over a page already checked.
QList<DrawnFault> checkDrawnWindow(QQuickWindow& window, const QSet<const QQuickItem*>& known = {});

// One line per fault.
std::string describeFaults(const QList<DrawnFault>& faults);

}  // namespace morvaleq::testing
