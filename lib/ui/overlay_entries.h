// The root view's overlay: views above every page and below the dialogs,
// each with the QML that draws it and the state it draws. An entry owns its
// state; removing the entry ends both.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <memory>

namespace morvaleq {

class OverlayEntry : public QObject {
  Q_OBJECT
  Q_PROPERTY(QUrl source READ source CONSTANT)
  Q_PROPERTY(QObject* state READ state CONSTANT)

 public:
  OverlayEntry(QUrl source, std::unique_ptr<QObject> state, QObject* parent = nullptr);
  ~OverlayEntry() override;

  QUrl source() const { return source_; }
  QObject* state() const { return state_.get(); }

 private:
  QUrl source_;
  std::unique_ptr<QObject> state_;
};

class OverlayEntries : public QObject {
  Q_OBJECT
  Q_PROPERTY(QList<QObject*> entries READ entryObjects NOTIFY entriesChanged)

 public:
  using QObject::QObject;
  ~OverlayEntries() override;

  // On top of the entries already shown.
  OverlayEntry* insert(QUrl source, std::unique_ptr<QObject> state);
  // Takes the entry off and ends it once control is back in the event loop,
  // so that its state may remove itself from its own callbacks.
  void remove(OverlayEntry* entry);
  // Every entry ends (the root view goes away).
  void clear();

  QList<OverlayEntry*> entries() const { return entries_; }
  QList<QObject*> entryObjects() const;

 signals:
  void entriesChanged();

 private:
  QList<OverlayEntry*> entries_;
};

// The root view's overlay while it is attached; null otherwise.
OverlayEntries* rootOverlay();
void setRootOverlay(OverlayEntries* overlay);

}  // namespace morvaleq
