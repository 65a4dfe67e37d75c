// The in-app store's side of one plan, attached to the plan by the store
// service. The plan records only hold it; they neither read nor write it.
#pragma once

#include <QString>

#include <optional>

namespace morvaleq {

struct StoreProduct {
  QString id;         // the store's product identifier
  QString name;       // the store's title, else the plan's localised name
  QString priceText;  // the store's formatted price, as the plan lists show it
  // {"rmb": the plan's price, <store currency in lower case>: the store price times 100}
  QString priceJson;
  bool isSubscription = false;
  std::optional<int> periodCount{};     // units of the subscription period
  std::optional<QString> periodUnit{};  // "day", "week", "month" or "year"

  bool operator==(const StoreProduct&) const = default;
};

// A store price text with its leading run of ASCII letters (a currency code
// such as the "US" of "US$4.99") followed by a line break, so that the letters
// stand on a line of their own above the amount. Other texts stay as they are.
inline QString withCurrencyLettersOnOwnLine(const QString& priceText) {
  qsizetype letters = 0;
  while (letters < priceText.size() && priceText[letters].unicode() < 128 && priceText[letters].isLetter())
    ++letters;
  if (letters == 0) return priceText;
  return priceText.left(letters) + QLatin1Char('\n') + priceText.mid(letters);
}

}  // namespace morvaleq
