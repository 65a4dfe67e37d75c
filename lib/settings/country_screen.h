// The country page ("country"): the automatic-country switch and the chosen
// country, picked by hand from a searchable list while the choice is not
// automatic. Country names come from ICU in the page's language.
// CountryScreen.qml draws it.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

namespace morvaleq {

class Localizer;
struct ScreenContext;

// The name of the ISO 3166 alpha-2 code in the language; empty when ICU
// knows no such country.
QString countryDisplayName(const QString& code, const QString& language);
// The name of the chosen country in the localizer's language; the
// translation of "not_applicable" when none is chosen or the code is unknown.
QString countryNameForCode(const Localizer& localizer);
// Every country ICU knows, as {"code", "name"} in the language, by name.
QVariantList countryList(const QString& language);

class CountryScreen : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool automatic READ automatic NOTIFY changed)
  Q_PROPERTY(QString countryTitle READ countryTitle NOTIFY changed)
  Q_PROPERTY(QString countryName READ countryName NOTIFY changed)
  Q_PROPERTY(bool pickerOpen READ pickerOpen NOTIFY changed)
  // The picker's countries that match the search text.
  Q_PROPERTY(QVariantList countries READ countries NOTIFY changed)

 public:
  explicit CountryScreen(ScreenContext* context, QObject* parent = nullptr);

  bool automatic() const;
  QString countryTitle() const;
  QString countryName() const;
  bool pickerOpen() const { return pickerOpen_; }
  QVariantList countries() const;

  Q_INVOKABLE void onAutoCountryToggled(bool value);
  // The country row: opens the picker unless the country is automatic.
  Q_INVOKABLE void onCountryRowTap();
  Q_INVOKABLE void onCountryPicked(const QString& code);
  Q_INVOKABLE void setSearch(const QString& text);
  Q_INVOKABLE void closePicker();

 signals:
  void changed();

 private:
  ScreenContext* context_;
  bool pickerOpen_ = false;
  QString search_;
};

void registerCountryScreen();

}  // namespace morvaleq
