/*
 * Keeps the overlay's entries in the order of insertion, the latest last, and signals each change
 * of the list.
 */
#include "lib/ui/overlay_entries.h"

#include <utility>

namespace morvaleq {

OverlayEntry::OverlayEntry(QUrl source, std::unique_ptr<QObject> state, QObject* parent)
    : QObject(parent), source_(std::move(source)), state_(std::move(state)) {}

OverlayEntry::~OverlayEntry() = default;

OverlayEntries::~OverlayEntries() { clear(); }

OverlayEntry* OverlayEntries::insert(QUrl source, std::unique_ptr<QObject> state) {
  auto* entry = new OverlayEntry(std::move(source), std::move(state), this);
  entries_.append(entry);
  emit entriesChanged();
  return entry;
}

void OverlayEntries::remove(OverlayEntry* entry) {
  // The list decides: a null, unknown or already removed entry is ignored, so a second call before
  // the deferred deletion does nothing.
  if (!entry || !entries_.removeOne(entry)) return;
  emit entriesChanged();
  entry->deleteLater();
}

void OverlayEntries::clear() {
  if (entries_.isEmpty()) return;
  // The list is emptied before the signal and the deletions, so listeners see no dying entry and a
  // remove() called from an entry's end finds nothing to do.
  const QList<OverlayEntry*> removed = std::exchange(entries_, {});
  emit entriesChanged();
  for (OverlayEntry* entry : removed) delete entry;
}

QList<QObject*> OverlayEntries::entryObjects() const {
  QList<QObject*> objects;
  for (OverlayEntry* entry : entries_) objects << entry;
  return objects;
}

namespace {
// The QPointer turns null by itself when the overlay is destroyed.
QPointer<OverlayEntries>& rootOverlaySlot() {
  static QPointer<OverlayEntries> overlay;
  return overlay;
}
}  // namespace

OverlayEntries* rootOverlay() { return rootOverlaySlot().data(); }
void setRootOverlay(OverlayEntries* overlay) { rootOverlaySlot() = overlay; }

}  // namespace morvaleq
