/*
 * Turns typed digits, route arguments and configuration into phone values and keeps the state of
 * the number field. An edit or a change of country goes through readPhoneInput(), which builds the
 * full number for the selected country, and then inputChanged(), which stores it and may rewrite
 * the field. The configured countries limit both the selector and the value: the constructor
 * checks a route's value against them, and reload() checks the current one. Calling codes and
 * number parsing come from libphonenumber, country names from ICU.
 */
#include "lib/account/phone_entry.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <QHash>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <set>
#include <string>

#include "lib/core/app_config.h"
#include "lib/core/localizer.h"
#include "lib/ui/root_navigator.h"
#include "lib/ui/screens.h"
#include "platform/phonenumbers/phone_numbers.h"

namespace morvaleq {

namespace {

std::optional<QString> remote(const char* key) { return appConfig().remoteValue(QString::fromLatin1(key)); }

// A missing or null entry gives none, while an empty text still counts as given.
std::optional<QString> textIn(const QVariantMap& values, const char* key) {
  const QVariant value = values.value(QLatin1String(key));
  if (!value.isValid() || value.isNull()) return std::nullopt;
  return value.toString();
}

// The withdrawn region codes that a platform locale reports by their successors.
QString successorRegion(const QString& code) {
  static const QHash<QString, QString> successors{{"BU", "MM"}, {"DD", "DE"}, {"FX", "FR"},
                                                  {"TP", "TL"}, {"YD", "YE"}, {"ZR", "CD"}};
  return successors.value(code, code);
}

// libphonenumber answers 0 for a region it does not know.
bool isKnownRegion(const QString& isoCode) {
  return !isoCode.isEmpty() && phonenumbers::countryCodeForRegion(isoCode.toStdString()) != 0;
}

}  // namespace

// ------------------------------------------------------------------ the value

QString PhoneValue::nationalNumber() const {
  QString national = number.value_or(QString());
  if (dialCode && !dialCode->isEmpty()) national.remove(*dialCode);
  return national;
}

std::optional<QString> PhoneValue::accountName() const {
  if (!number) return std::nullopt;
  return number->startsWith(QLatin1Char('+')) ? number->mid(1) : *number;
}

// ------------------------------------------------------------------ the rules

bool isPhoneSignUpAllowed(const QString& kind) {
  // An absent setting compares unequal to "on", so phone entry stays off until the configuration
  // turns it on.
  return kind == QLatin1String("register") && remote("phone_register_status") == QStringLiteral("on");
}

QStringList phoneCountries() {
  const std::optional<QString> configured = remote("phone_countries");
  if (!configured) return {QStringLiteral("CN")};
  // Splitting an empty text still gives one empty entry, which keeps the list non-empty;
  // countryOptions() leaves such an entry out.
  return configured->toUpper().split(QLatin1Char('|'));
}

std::optional<QString> defaultIsoCode(const QString& localeName) {
  if (const std::optional<QString> configured = remote("default_iso_code")) return configured->toUpper();
  // "en_US", "zh_Hans_CN", "de_DE@euro": the region is the last part of two letters or digits.
  const QString name = localeName.section(QLatin1Char('@'), 0, 0).section(QLatin1Char('.'), 0, 0);
  const QStringList parts = name.split(QRegularExpression(QStringLiteral("[_-]")));
  // Stops before part 0, so the language is not taken for a region: "de" alone gives none.
  // "zh_Hans_CN" gives "CN" at once, and "es_419" gives none because "419" is not two letters.
  for (qsizetype i = parts.size() - 1; i >= 1; --i) {
    const QString& part = parts.at(i);
    if (part.size() == 2 && part.at(0).isLetter() && part.at(1).isLetter())
      return successorRegion(part.toUpper());
  }
  return std::nullopt;
}

std::optional<QString> defaultIsoCode() { return defaultIsoCode(QLocale::system().name()); }

// ------------------------------------------------------------------ country data

std::optional<QString> isoCodeForDialCode(const QString& dialCode) {
  if (dialCode.isEmpty()) return std::nullopt;
  const QString digits = dialCode.startsWith(QLatin1Char('+')) ? dialCode.mid(1) : dialCode;
  // Calling codes have one to three digits.
  if (digits.isEmpty() || digits.size() > 3) return std::nullopt;
  // Checked by hand because toInt() would also accept a sign.
  for (const QChar character : digits)
    if (character < QLatin1Char('0') || character > QLatin1Char('9')) return std::nullopt;
  const std::string region = phonenumbers::regionForCountryCode(digits.toInt());
  // libphonenumber answers "ZZ" for an unknown calling code and "001" for one that belongs to no
  // single country, such as 800.
  if (region.empty() || region == "ZZ" || region == "001") return std::nullopt;
  return QString::fromStdString(region);
}

std::optional<QString> dialCodeForIsoCode(const QString& isoCode) {
  if (isoCode.isEmpty()) return std::nullopt;
  const int code = phonenumbers::countryCodeForRegion(isoCode.toUpper().toStdString());
  if (code == 0) return std::nullopt;
  return QStringLiteral("+") + QString::number(code);
}

QString countryName(const QString& isoCode, const QString& language) {
  const QString localeName = language == QLatin1String("zh_hans") ? QStringLiteral("zh_Hans") : language;
  icu::UnicodeString name;
  // A locale with a region but no language serves only to ask ICU for the region's display name.
  icu::Locale(nullptr, isoCode.toUpper().toLatin1().constData())
      .getDisplayCountry(icu::Locale(localeName.toLatin1().constData()), name);
  if (name.isBogus() || name.isEmpty()) return isoCode;
  // Both sides hold UTF-16, so the buffer is copied as it is; the length is passed because ICU
  // does not promise a terminating null.
  return QString(reinterpret_cast<const QChar*>(name.getBuffer()), name.length());
}

PhoneValue readPhoneInput(const QString& text, const std::optional<QString>& isoCode) {
  PhoneValue value;
  value.isoCode = isoCode;
  if (isoCode) value.dialCode = dialCodeForIsoCode(*isoCode);
  // The country and dial code are already set here, so clearing the field loses the number but not
  // the selection.
  if (text.isEmpty()) return value;
  if (!value.dialCode) return value;
  const std::string region = isoCode->toUpper().toStdString();
  const std::optional<phonenumbers::ParsedNumber> parsed = phonenumbers::parseNumber(text.toStdString(), region);
  // Compares calling codes, not regions, so countries that share one, such as US and CA, both
  // pass. A text with an international prefix can parse as another country's number:
  // "0012125551234" under CN may yield code 1, not 86, and then takes the branch below.
  if (parsed && phonenumbers::countryCodeForRegion(region) == parsed->countryCode) {
    value.number = QString::fromStdString(parsed->international);
  } else {
    value.number = *value.dialCode + text;
  }
  return value;
}

// ------------------------------------------------------------------ route arguments

std::optional<PhoneValue> phoneFromRouteArguments(const QVariantMap& arguments) {
  std::optional<QString> number = textIn(arguments, "phone");
  if (!number) return std::nullopt;
  std::optional<QString> iso = textIn(arguments, "isoCode");
  std::optional<QString> dial = textIn(arguments, "dialCode");
  if (dial && !dial->startsWith(QLatin1Char('+'))) dial = QStringLiteral("+") + *dial;
  // Brings the number into the full form first: "13800138000" with dial code "86" becomes
  // "+8613800138000".
  if (dial && !number->startsWith(QLatin1Char('+'))) number = *dial + *number;
  if (number->startsWith(QLatin1Char('+'))) {
    // Without a matching dial code the search starts from "+" and four digits and drops one at a
    // time, so the longest known code wins: "+8613" is too long, "+861" is unknown, "+86" gives
    // CN.
    QString candidate = dial && number->startsWith(*dial) ? *dial : number->left(5);
    std::optional<QString> found;
    // The dial code is set again only when the look-up below confirms it.
    dial.reset();
    while (!candidate.isEmpty()) {
      found = isoCodeForDialCode(candidate);
      // A given ISO code is kept and the candidate must lead to it; without one, the first code
      // found decides the country.
      if (!iso && found) iso = found;
      if (found && found == iso) {
        dial = candidate;
        break;
      }
      candidate.chop(1);
    }
  }
  return PhoneValue{number, dial, iso};
}

std::optional<PhoneValue> phoneValueOf(const QVariant& value) {
  // Compares the exact type because value() would return an empty PhoneValue for another type,
  // which could not be told from a real one.
  if (value.metaType() != QMetaType::fromType<PhoneValue>()) return std::nullopt;
  return value.value<PhoneValue>();
}

QVariant phoneRouteArgument(const QVariantMap& parameters) {
  const QVariant given = parameters.value(QStringLiteral("phone"));
  if (phoneValueOf(given)) return given;
  if (const std::optional<PhoneValue> built = phoneFromRouteArguments(parameters))
    return QVariant::fromValue(*built);
  return {};
}

void installPhoneArgumentReader() { setPhoneArgumentReader(&phoneRouteArgument); }

// ------------------------------------------------------------------ the entry

PhoneEntry::PhoneEntry(QString kind, std::optional<PhoneValue> fromRoute, bool startInPhoneMode,
                       QObject* parent)
    : QObject(parent), kind_(std::move(kind)) {
  allowed_ = isPhoneSignUpAllowed(kind_);
  phoneMode_ = allowed_ && startInPhoneMode;
  countries_ = phoneCountries();
  if (fromRoute) {
    value_ = *fromRoute;
    // A route value whose country is not offered is dropped whole, number included, since its
    // digits belong to that country.
    if (!countries_.isEmpty() && !countries_.contains(value_.isoCode.value_or(QString())))
      value_ = PhoneValue{std::nullopt, std::nullopt, countries_.first()};
  } else {
    value_.isoCode = defaultIsoCode();
  }
  text_ = value_.nationalNumber();
  cursor_ = int(text_.size());
}

// Derived from the ISO code, not from value_.dialCode, which is unset while the value holds only a
// country, as after the constructor's default or a replacement in reload().
QString PhoneEntry::dialCode() const {
  return dialCodeForIsoCode(value_.isoCode.value_or(QString())).value_or(QString());
}

void PhoneEntry::reload() {
  allowed_ = isPhoneSignUpAllowed(kind_);
  // Only switches phone mode off; when phone entry becomes allowed again, the user has to toggle
  // it back.
  if (!allowed_) phoneMode_ = false;
  countries_ = phoneCountries();
  if (!countries_.isEmpty() && !countries_.contains(value_.isoCode.value_or(QString()))) {
    value_ = PhoneValue{std::nullopt, std::nullopt, countries_.first()};
    text_.clear();
    cursor_ = 0;
    emit textChanged();
  }
  emit changed();
}

void PhoneEntry::edit(const QString& text, int cursor) {
  QString digits;
  int cursorInDigits = 0;
  for (qsizetype i = 0; i < text.size() && digits.size() < kMaxDigits; ++i) {
    const QChar character = text.at(i);
    // Only ASCII digits pass; QChar::isDigit() would let in digits of other scripts.
    if (character < QLatin1Char('0') || character > QLatin1Char('9')) continue;
    digits += character;
    // The cursor moves by the digits kept before it: "138-001" with the cursor at 5 becomes
    // "138001" with the cursor at 4.
    if (i < cursor) ++cursorInDigits;
  }
  const int oldCursor = cursorInDigits;
  const bool refused = digits != text;
  text_ = digits;
  cursor_ = cursorInDigits;
  inputChanged(readPhoneInput(text_, value_.isoCode), oldCursor);
  // The field shows what it holds: what was refused goes again.
  if (refused) emit textChanged();
}

void PhoneEntry::selectCountry(const QString& isoCode) {
  if (isoCode.isEmpty() || isoCode == value_.isoCode) return;
  // Reads the same digits again for the new country, which may also change the field's text.
  inputChanged(readPhoneInput(text_, isoCode.toUpper()), cursor_);
  emit changed();
}

void PhoneEntry::togglePhoneMode() {
  if (!allowed_) return;
  phoneMode_ = !phoneMode_;
  emit changed();
}

QVariantList PhoneEntry::countryOptions(const QString& query) const {
  const QString language = [] {
    const std::shared_ptr<Localizer> localizer = localizerOf();
    return localizer ? localizer->language() : QStringLiteral("en");
  }();
  const QString wanted = query.trimmed();
  QVariantList options;
  QSet<QString> listed;
  for (const QString& iso : countries_) {
    // Codes without a calling code and repeated entries of the configuration get no row.
    if (!isKnownRegion(iso) || listed.contains(iso)) continue;
    listed.insert(iso);
    const QString name = countryName(iso, language);
    const QString dial = dialCodeForIsoCode(iso).value_or(QString());
    // The dial code is compared with its "+", so both "86" and "+86" find CN. A blank query lists
    // all known countries.
    if (!wanted.isEmpty() && !name.contains(wanted, Qt::CaseInsensitive) &&
        !iso.contains(wanted, Qt::CaseInsensitive) && !dial.contains(wanted))
      continue;
    options << QVariantMap{{QStringLiteral("isoCode"), iso},
                           {QStringLiteral("name"), name},
                           {QStringLiteral("dialCode"), dial},
                           {QStringLiteral("flag"), QStringLiteral("qrc:/assets/images/flag/%1.png").arg(iso.toLower())}};
  }
  return options;
}

// Settles the field after each reading. The text stays if it is already the national part;
// otherwise it is replaced by that part, as when "030123456" under DE is read as "+4930123456" and
// the field becomes "30123456", with a cursor at 9 pulled back to 8. Without a known country there
// is no number, so the typed digits are cleared.
void PhoneEntry::inputChanged(const PhoneValue& reported, int oldCursor) {
  value_ = reported;
  if (text_ == reported.nationalNumber()) return;
  // Holds when the typed digits were read as including the dial code: "8613800138000" under CN
  // read as "+8613800138000". The field keeps them and the number becomes "+868613800138000".
  if (QStringLiteral("+") + text_ == reported.number.value_or(QString())) {
    // Digits typed without "+" always count as the national part.
    value_.number = reported.dialCode.value_or(QString()) + text_;
    return;
  }
  const QString national = reported.nationalNumber();
  text_ = national;
  cursor_ = qBound(0, oldCursor, int(national.size()));
  emit textChanged();
}

}  // namespace morvaleq
