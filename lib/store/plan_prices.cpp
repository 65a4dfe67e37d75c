/*
 * Reads amounts from a plan's price map and turns them into yuan numbers and text. planPrice
 * brings stored hundredths to units, and formatYuan goes back through wholeHundredths, so prices
 * are cut rather than rounded. The list price is a second entry of the same map, read the same way
 * and compared with the plan's own price.
 */
#include "lib/store/plan_prices.h"

#include <QLocale>
#include <cmath>

#include "lib/core/json_values.h"

namespace morvaleq {

namespace {

bool hasEntry(const Plan& plan, const char* key) {
  return plan.price && plan.price->is_object() && plan.price->contains(key);
}

}  // namespace

qint64 wholeHundredths(double amount) {
  if (!std::isfinite(amount)) return 0;
  const double scaled = amount * 100;
  // Decimal amounts are not exact in binary: the hair keeps 0.29 from becoming 0.28.
  return static_cast<qint64>(std::trunc(scaled + (scaled >= 0 ? 1e-6 : -1e-6)));
}

double planPrice(const Plan& plan, const QString& currency) {
  // Only "cny" is matched without regard to case; other names look up the map as given.
  QString key = currency.toLower() == QLatin1String("cny") ? QStringLiteral("rmb") : currency;
  if (!plan.price) return 0;
  const std::optional<double> amount = jsonNumber(jsonAt(*plan.price, toStd(key).c_str()));
  if (!amount || !std::isfinite(*amount)) return 0;
  return std::trunc(*amount) / 100;
}

QString formatYuan(double amount) {
  const qint64 cents = wholeHundredths(amount);
  // 3000 hundredths need no fraction digits (¥30), 2990 need one (¥29.9) and 2999 need two
  // (¥29.99).
  const int digits = cents % 100 == 0 ? 0 : cents % 10 == 0 ? 1 : 2;
  return QLocale().toCurrencyString(double(cents) / 100, QStringLiteral("¥"), digits);
}

QString formatPrice(const Plan& plan, bool useStoreText, std::optional<double> value) {
  if (useStoreText && plan.storeProduct && !plan.storeProduct->priceText.isEmpty())
    return plan.storeProduct->priceText;
  return formatYuan(value.value_or(planPrice(plan)));
}

std::optional<double> listPrice(const Plan& plan) {
  // A price map with "rmb" but no "rmb_display" lists no other price: the
  // list price would come out as nothing at all.
  if (!hasEntry(plan, "rmb") || !hasEntry(plan, "rmb_display")) return std::nullopt;
  return planPrice(plan, QStringLiteral("rmb_display"));
}

QString listPriceText(const Plan& plan, bool appStoreMode) {
  if (appStoreMode && plan.storeProduct) return plan.storeProduct->priceText;
  // Without a list price the empty value makes formatPrice fall back to the plan's own price.
  return formatPrice(plan, false, listPrice(plan));
}

bool showsListPrice(const Plan& plan, bool appStoreMode) {
  if (appStoreMode) return formatPrice(plan, true) != listPriceText(plan, true);
  const std::optional<double> list = listPrice(plan);
  return list && *list != planPrice(plan);
}

double priceForDevices(const Plan& plan, qint64 devices) {
  // Counting at least one device keeps the division below from dividing by zero. A price of 30 for
  // 2 devices gives 30 * 5 / 2 = 75 for 5.
  const qint64 included = plan.link > 0 ? plan.link : 1;
  return planPrice(plan) * double(devices) / double(included);
}

}  // namespace morvaleq
