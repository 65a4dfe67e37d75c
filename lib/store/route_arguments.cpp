#include "lib/store/route_arguments.h"

#include <algorithm>

#include "lib/core/app_hooks.h"
#include "lib/core/app_values.h"
#include "lib/core/formatters.h"
#include "platform/core/clock.h"

namespace morvaleq {

namespace {

// A pending payment without an expiry counts as expiring after this many minutes.
constexpr qint64 kDefaultExpireMinutes = 6;
// "expire" comes from the server or an app link: bounded before it becomes a
// deadline, so that no value overflows the time arithmetic. A payment that is
// already due gives 0; none stays open longer than a year.
constexpr qint64 kMaxExpireMinutes = 366LL * 24 * 60;

QCoro::Task<void> checkLink(QString link, Completer<bool> result) {
  bool openable = false;
  try {
    openable = co_await appHooks().canOpenLink(link);
  } catch (...) {
    // A link that cannot be checked counts as one that cannot be opened.
  }
  result.complete(openable);
}

}  // namespace

StoreScreenFields readStoreArguments(const StoreArguments& arguments) {
  StoreScreenFields fields;
  fields.devices = arguments.devices;
  fields.id = arguments.id;
  fields.pid = arguments.pid;
  fields.type = arguments.type;
  fields.showIAP = arguments.showIAP ? *arguments.showIAP : isStoreChannelBuild();
  fields.initialTab = arguments.type == QLatin1String("vip") ? 1 : 0;
  return fields;
}

PaymentPendingFields readPaymentPendingArguments(const ordered_json& payment, bool qr,
                                                 std::optional<qint64> nowMs) {
  PaymentPendingFields fields;
  fields.oid = jsonText(payment, "oid");
  fields.payUrl = jsonText(payment, "payurl");
  fields.showQr = qr && !fields.payUrl.isEmpty();
  fields.method = jsonText(payment, "method").toLower();
  fields.amount = jsonWholeNumber(jsonAt(payment, "amount")).value_or(0);
  fields.expire = jsonWholeNumber(jsonAt(payment, "expire"));
  if (fields.expire) fields.expire = std::clamp<qint64>(*fields.expire, 0, kMaxExpireMinutes);
  const qint64 minutes = fields.expire.value_or(kDefaultExpireMinutes) - 1;
  fields.deadlineMs = nowMs.value_or(clockService().nowMs()) + minutes * 60 * 1000;
  return fields;
}

PaymentStatusFields readPaymentStatusArguments(const QString& link, const std::optional<QString>& status,
                                               std::optional<bool> success) {
  PaymentStatusFields fields;
  fields.link = link;
  fields.status = status.value_or(QStringLiteral("not_receive"));
  fields.success = success.value_or(fields.status == QLatin1String("success"));
  spawn(checkLink(link, fields.linkOpenable));
  return fields;
}

}  // namespace morvaleq
