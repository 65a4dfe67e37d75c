// The prices of a plan as the store's cards and totals show them: amounts of
// the price map in hundredths, written as yuan with the short symbol and no
// more fraction digits than the amount needs (at most two).
#pragma once

#include <QString>
#include <optional>

#include "lib/server/plan.h"

namespace morvaleq {

// The amount of `currency` ("cny" reads as "rmb") in units; 0 when missing.
double planPrice(const Plan& plan, const QString& currency = QStringLiteral("rmb"));
// The store's own price text when asked for and known; otherwise `value` (the
// plan's price by default), cut to whole hundredths: ¥30, ¥29.9.
QString formatPrice(const Plan& plan, bool useStoreText = false, std::optional<double> value = std::nullopt);
// The price the plan is listed at before its discount; none when the price
// map names none.
std::optional<double> listPrice(const Plan& plan);
QString listPriceText(const Plan& plan, bool appStoreMode);
bool showsListPrice(const Plan& plan, bool appStoreMode);

// An amount in hundredths, cut toward zero (4.99 gives 499).
qint64 wholeHundredths(double amount);
// A yuan amount cut to whole hundredths: ¥30, ¥29.9, ¥0.29.
QString formatYuan(double amount);
// The plan's price for `devices` devices, the plan's own `link` being its
// price's devices (a plan listing no devices counts as one).
double priceForDevices(const Plan& plan, qint64 devices);

}  // namespace morvaleq
