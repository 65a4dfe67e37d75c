// The points history page: a table of the user's points history as the
// account service holds it, reloaded each time the user signs in while the
// page is open. PointsHistoryScreen.qml draws it.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <memory>

namespace morvaleq {

class Localizer;
struct ScreenContext;

// The cells of one entry: "date" ("yyyy/MM/dd"), "activity" (its text with
// the item filled in) and "points", each the translation of "not_applicable"
// where the entry has none.
QVariantMap buildPointsHistoryRow(const QVariantMap& entry, const Localizer& localizer);

class PointsHistoryScreen : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
  Q_PROPERTY(bool loading READ loading NOTIFY changed)

 public:
  // Runs the first dependency change.
  explicit PointsHistoryScreen(ScreenContext* context, QObject* parent = nullptr);
  ~PointsHistoryScreen() override;

  QVariantList rows() const;
  bool loading() const;
  bool needsLoading() const { return needsLoading_; }

  void initPointsHistory();

 signals:
  void changed();

 private:
  const Localizer& localizer() const;

  ScreenContext* context_;
  std::shared_ptr<Localizer> fallbackLocalizer_;
  QList<QMetaObject::Connection> connections_;
  bool needsLoading_ = false;
  bool signedIn_ = false;
  // Set while the account-required dialog of this page is waiting to show or shown.
  bool askingForAccount_ = false;
};

}  // namespace morvaleq
