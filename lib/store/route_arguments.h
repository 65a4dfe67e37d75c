// The routes of the store screens and the readers that turn a route's
// parameters into the fields of its screen.
#pragma once

#include <QString>
#include <optional>

#include "lib/core/json_values.h"
#include "platform/core/async.h"

namespace morvaleq {

namespace storeRoutes {
inline constexpr const char* kStore = "store";
inline constexpr const char* kPaymentPending = "paymentPending";
inline constexpr const char* kPaymentStatus = "paymentStatus";
inline constexpr const char* kRedeem = "redeem";  // code
}  // namespace storeRoutes

// Each member has a default initializer: a list that names only some of them is complete.
struct StoreArguments {
  std::optional<qint64> devices{};
  QString id{};
  QString pid{};
  std::optional<bool> showIAP{};
  QString type{};
};

struct StoreScreenFields {
  std::optional<qint64> devices;
  QString id;
  QString pid;
  bool showIAP = false;
  QString type;
  // 0: the regular plans; 1: the VIP plans.
  int initialTab = 0;
};

// An absent showIAP follows isStoreChannelBuild.
StoreScreenFields readStoreArguments(const StoreArguments& arguments);

struct PaymentPendingFields {
  QString oid;
  QString payUrl;
  bool showQr = false;
  QString method;  // lower case
  qint64 amount = 0;
  std::optional<qint64> expire;  // minutes
  qint64 deadlineMs = 0;         // since the Unix epoch
};

// From the payment map of a web checkout; `nowMs` is the clock service's time by default.
PaymentPendingFields readPaymentPendingArguments(const ordered_json& payment, bool qr,
                                                 std::optional<qint64> nowMs = std::nullopt);

struct PaymentStatusFields {
  QString link;
  QString status;
  // Whether the payment counts as successful: the "success" given, else
  // whether the status is "success".
  bool success = false;
  // Whether the link can be opened; pending while the check runs.
  Completer<bool> linkOpenable;
};

// Starts the check of the link at once; status defaults to "not_receive".
PaymentStatusFields readPaymentStatusArguments(const QString& link, const std::optional<QString>& status,
                                               std::optional<bool> success);

}  // namespace morvaleq
