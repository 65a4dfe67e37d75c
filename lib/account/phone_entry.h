// Phone entry of the sign-up and verification-code screens: the phone value
// that the phone input reports, the rules for when phone entry is offered and
// which countries it offers, the phone value that a route's arguments
// describe, and `PhoneEntry`, the phone input's state that both screens keep.
// Numbers are parsed and their country data read with libphonenumber.
#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <optional>

namespace morvaleq {

struct PhoneValue {
  Q_GADGET
  Q_PROPERTY(QString number READ numberText)
  Q_PROPERTY(QString dialCode READ dialText)
  Q_PROPERTY(QString isoCode READ isoText)
  Q_PROPERTY(QString nationalNumber READ nationalNumber)

 public:
  // The full international number, "+" and the dial code first.
  std::optional<QString> number;
  // "+" and the country's calling code.
  std::optional<QString> dialCode;
  // Two-letter ISO 3166 code.
  std::optional<QString> isoCode;

  // The number with the dial code's text removed wherever it occurs; empty without a number.
  QString nationalNumber() const;
  // The number without its leading "+"; none without a number.
  std::optional<QString> accountName() const;
  QString numberText() const { return number.value_or(QString()); }
  QString dialText() const { return dialCode.value_or(QString()); }
  QString isoText() const { return isoCode.value_or(QString()); }
  bool operator==(const PhoneValue&) const = default;
};

// Phone entry may be used: the kind is "register" and "phone_register_status" is exactly "on".
bool isPhoneSignUpAllowed(const QString& kind);
// "phone_countries" upper-cased and split at "|"; ["CN"] when absent. Never empty.
QStringList phoneCountries();
// "default_iso_code" upper-cased, else the region of the system's preferred
// locale with withdrawn codes replaced by their successors; none without one.
std::optional<QString> defaultIsoCode();
// As above with the locale's name ("en_US") in place of the system's.
std::optional<QString> defaultIsoCode(const QString& localeName);

// The phone value that the texts "phone", "isoCode" and "dialCode" of a
// route's arguments describe; none without "phone".
std::optional<PhoneValue> phoneFromRouteArguments(const QVariantMap& arguments);
// The route table's "phone": a ready PhoneValue as it is, else the one built
// above; invalid without one.
QVariant phoneRouteArgument(const QVariantMap& parameters);
// Makes the route table read "phone" as above.
void installPhoneArgumentReader();
// The PhoneValue a route value holds; none for anything else.
std::optional<PhoneValue> phoneValueOf(const QVariant& value);

// The country data: the ISO code of a dial code ("+" added when missing;
// the calling code's main country), none for an empty or unknown one.
std::optional<QString> isoCodeForDialCode(const QString& dialCode);
// "+" and the calling code of a country; none for an unknown one.
std::optional<QString> dialCodeForIsoCode(const QString& isoCode);
// The country's name in a language of the app ("en", "zh_hans").
QString countryName(const QString& isoCode, const QString& language);

// What the phone input reports for the digits typed with a country selected:
// the number in international form as read for that country (a number that
// does not read as one of that country's is the dial code and the digits),
// the country's dial code and ISO code. No number for an empty text.
PhoneValue readPhoneInput(const QString& text, const std::optional<QString>& isoCode);

// The phone input's state on one screen: whether phone entry is offered and
// shown, the countries of the selector, the phone value and the number
// field's text and cursor.
class PhoneEntry : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool allowed READ allowed NOTIFY changed)
  Q_PROPERTY(bool phoneMode READ phoneMode NOTIFY changed)
  Q_PROPERTY(QStringList countries READ countries NOTIFY changed)
  Q_PROPERTY(QString isoCode READ isoCode NOTIFY changed)
  Q_PROPERTY(QString dialCode READ dialCode NOTIFY changed)
  Q_PROPERTY(QString text READ text NOTIFY textChanged)
  Q_PROPERTY(int cursor READ cursor NOTIFY textChanged)

 public:
  static constexpr int kMaxDigits = 15;

  // `startInPhoneMode` takes effect only while phone entry is allowed.
  PhoneEntry(QString kind, std::optional<PhoneValue> fromRoute, bool startInPhoneMode,
             QObject* parent = nullptr);

  bool allowed() const { return allowed_; }
  bool phoneMode() const { return phoneMode_; }
  const QStringList& countries() const { return countries_; }
  QString isoCode() const { return value_.isoCode.value_or(QString()); }
  // The selected country's dial code.
  QString dialCode() const;
  QString text() const { return text_; }
  int cursor() const { return cursor_; }
  const PhoneValue& value() const { return value_; }

  // After the screen's configuration refresh: the rules and countries again,
  // and a value of a country no longer offered gives way to the first one.
  void reload();
  // An edit of the number field (digits only, at most kMaxDigits of them).
  Q_INVOKABLE void edit(const QString& text, int cursor);
  // A country picked in the selector.
  Q_INVOKABLE void selectCountry(const QString& isoCode);
  // Only while allowed.
  Q_INVOKABLE void togglePhoneMode();
  // The selector's rows in the order of the countries, those whose name, ISO
  // code or dial code hold the query: {"isoCode", "name", "dialCode", "flag"}.
  Q_INVOKABLE QVariantList countryOptions(const QString& query = QString()) const;

  // What the screens do with each value the input reports.
  void inputChanged(const PhoneValue& reported, int oldCursor);

 signals:
  void changed();
  void textChanged();

 private:
  QString kind_;
  bool allowed_ = false;
  bool phoneMode_ = false;
  QStringList countries_;
  PhoneValue value_;
  QString text_;
  int cursor_ = 0;
};

}  // namespace morvaleq

Q_DECLARE_METATYPE(morvaleq::PhoneValue)
