/*
 * Turns two-letter country codes into localized names through ICU and drives the country page on
 * top of that. Names flow from displayName into a sorted list kept per language, which the picker
 * filters whenever QML reads it. The chosen code and the automatic flag live outside the page,
 * behind calls such as countryCode and isCountryAuto; the page itself holds just the picker's
 * state.
 */
#include "lib/settings/country_screen.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <QCollator>
#include <QHash>
#include <QLocale>
#include <algorithm>

#include "lib/core/localizer.h"
#include "lib/core/service_if_ready.h"
#include "lib/home/home_services.h"
#include "lib/server/api_client.h"
#include "lib/settings/settings_dialogs.h"
#include "lib/tunnel/tunnel_controller.h"
#include "lib/ui/dialog_service.h"
#include "lib/ui/root_navigator.h"
#include "lib/ui/screens.h"
#include "platform/core/async.h"

namespace morvaleq {

namespace {

// The ASCII test is needed because isLetter also accepts letters of other scripts. "de" passes;
// "d1" and "deu" fail.
bool isCountryCodeForm(const QString& code) {
  return code.size() == 2 && code[0].isLetter() && code[1].isLetter() && code[0].unicode() < 128 &&
         code[1].unicode() < 128;
}

// ICU expects hyphens in a language tag, so "pt_BR" becomes "pt-BR" first. A tag it rejects leads
// to English names, not to an error.
icu::Locale displayLocale(const QString& language) {
  UErrorCode status = U_ZERO_ERROR;
  const QByteArray tag = QString(language).replace(QLatin1Char('_'), QLatin1Char('-')).toLatin1();
  icu::Locale locale = icu::Locale::forLanguageTag(tag.constData(), status);
  return U_FAILURE(status) ? icu::Locale::getEnglish() : locale;
}

QString displayName(const char* code, const icu::Locale& display) {
  icu::UnicodeString name;
  icu::Locale(nullptr, code).getDisplayCountry(display, name);
  // The ICU buffer need not end in a null character, so the length is passed along.
  const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(name.getBuffer()), name.length());
  // ICU gives back the code itself for a country it does not know.
  return text.compare(QLatin1String(code), Qt::CaseInsensitive) == 0 ? QString() : text;
}

}  // namespace

QString countryDisplayName(const QString& code, const QString& language) {
  if (!isCountryCodeForm(code)) return {};
  return displayName(code.toUpper().toLatin1().constData(), displayLocale(language));
}

QString countryNameForCode(const Localizer& localizer) {
  const QString name = countryDisplayName(countryCode(), localizer.language());
  return name.isEmpty() ? localizer.translate(QStringLiteral("not_applicable")) : name;
}

// Naming and sorting run once per language string; later calls get the stored list. The static
// cache has no lock, so calls must stay on one thread.
QVariantList countryList(const QString& language) {
  static QHash<QString, QVariantList> lists;
  if (const auto found = lists.constFind(language); found != lists.constEnd()) return *found;
  const icu::Locale display = displayLocale(language);
  QList<std::pair<QString, QString>> entries;
  for (const char* const* code = icu::Locale::getISOCountries(); *code; ++code) {
    const QString name = displayName(*code, display);
    if (!name.isEmpty()) entries.append({QString::fromLatin1(*code), name});
  }
  // Plain code unit order would put "Österreich" after "Zypern"; the language's collator sorts it
  // among the O names.
  QCollator collator(QLocale(QString(language).replace(QLatin1Char('_'), QLatin1Char('-'))));
  std::sort(entries.begin(), entries.end(),
            [&](const auto& a, const auto& b) { return collator.compare(a.second, b.second) < 0; });
  QVariantList list;
  for (const auto& [code, name] : entries)
    list.append(QVariantMap{{QStringLiteral("code"), code}, {QStringLiteral("name"), name}});
  lists.insert(language, list);
  return list;
}

CountryScreen::CountryScreen(ScreenContext* context, QObject* parent) : QObject(parent), context_(context) {
  if (context_ && context_->localizer)
    connect(context_->localizer.get(), &Localizer::changed, this, &CountryScreen::changed);
}

bool CountryScreen::automatic() const { return isCountryAuto(); }

QString CountryScreen::countryTitle() const {
  return localizerOf(context_)->translateFirst(
      {QStringLiteral("setting_country"), QStringLiteral("menu_country")});
}

QString CountryScreen::countryName() const { return countryNameForCode(*localizerOf(context_)); }

// A closed picker returns an empty list at once, which keeps each changed signal cheap. Names
// match on any part, codes only as a whole: in English "de" finds Germany by its code and Sweden
// by its name.
QVariantList CountryScreen::countries() const {
  if (!pickerOpen_) return {};
  const QVariantList all = countryList(localizerOf(context_)->language());
  const QString search = search_.trimmed();
  if (search.isEmpty()) return all;
  QVariantList matching;
  for (const QVariant& country : all) {
    const QVariantMap entry = country.toMap();
    if (entry.value(QStringLiteral("name")).toString().contains(search, Qt::CaseInsensitive) ||
        entry.value(QStringLiteral("code")).toString().compare(search, Qt::CaseInsensitive) == 0)
      matching.append(country);
  }
  return matching;
}

void CountryScreen::onAutoCountryToggled(bool value) {
  if (!value) {
    setAutoCountry(false);
    emit changed();
    return;
  }
  // With the tunnel up the automatic flag stays as it is. The signal is still sent so that a
  // switch already moved by the tap reads the unchanged value again.
  const auto tunnel = serviceIfReady<TunnelController>();
  if (tunnel && tunnel->tunneled()) {
    // The public address is the node's while the tunnel is up.
    emit changed();
    spawn(showDialog(buildWarningDialog(*localizerOf(context_), QStringLiteral("country_fetch_failed"),
                                        QStringLiteral("country_vpn_connected")),
                     {}, context_));
    return;
  }
  setAutoCountry(true);
  emit changed();
  // The lookup is not awaited, so its result cannot be part of the signal just sent. Without an
  // ApiClient only the flag changes.
  if (const auto api = serviceIfReady<ApiClient>()) spawn(api->lookupCountryByIp());
}

void CountryScreen::onCountryRowTap() {
  if (automatic()) return;
  search_.clear();
  pickerOpen_ = true;
  emit changed();
}

// A malformed code is dropped and the picker stays open. A valid one closes it even when the
// country is the same, and the signal from closePicker is what makes QML read the new name.
void CountryScreen::onCountryPicked(const QString& code) {
  if (!isCountryCodeForm(code)) return;
  // The same country in another letter case is no change (the node list keeps its fetch time).
  if (code.compare(countryCode(), Qt::CaseInsensitive) != 0) setCountryCode(code);
  closePicker();
}

void CountryScreen::setSearch(const QString& text) {
  if (text == search_) return;
  search_ = text;
  emit changed();
}

void CountryScreen::closePicker() {
  if (!pickerOpen_) return;
  pickerOpen_ = false;
  emit changed();
}

void registerCountryScreen() {
  registerStateScreen(QStringLiteral("country"), QUrl(QStringLiteral("qrc:/lib/settings/CountryScreen.qml")),
                      [](const RouteArguments&) {
                        return std::make_unique<CountryScreen>(rootNavigatorKey().currentContext());
                      });
}

}  // namespace morvaleq
