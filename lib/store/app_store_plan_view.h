// The store screen's plan lists in App Store mode (`AppStorePlanView`): the
// regular and the VIP lists whose choice starts the store purchase, or, while
// the store cannot take payments, only a line that says so.
#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "lib/server/plan.h"

namespace morvaleq {

class AppStorePlanView : public QObject {
  Q_OBJECT
  // The line shown instead of the lists ("iap_store_connecting",
  // "iap_store_unavailable" translated); empty while the lists show.
  Q_PROPERTY(QString notice READ notice NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)

 public:
  // `selectPlan`: the store screen's selection; `presetId` and `presetPid`:
  // the store route's preset plan, acted on once.
  AppStorePlanView(std::function<void(std::optional<Plan>)> selectPlan, QString presetId = {},
                   QString presetPid = {}, QObject* parent = nullptr);
  ~AppStorePlanView() override;

  // The translation key of the line instead of the lists; none when the lists show.
  static std::optional<QString> noticeKey(std::optional<bool> storeAvailable, bool showPlansWithoutStore,
                                          bool reviewMode);

  QString notice() const;
  bool busy() const { return busy_; }
  QString presetId() const { return presetId_; }
  QString presetPid() const { return presetPid_; }

  // A plan chosen in the lists, by the user or by the route's preset.
  QCoro::Task<void> onAppStorePlanChosen(Plan plan);
  QCoro::Task<void> buyFromAppStore(Plan plan);

 signals:
  void changed();

 private:
  std::function<void(std::optional<Plan>)> selectPlan_;
  QString presetId_;
  QString presetPid_;
  bool busy_ = false;
  QMetaObject::Connection storeWatch_;
};

}  // namespace morvaleq
