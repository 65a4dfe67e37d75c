/*
 * Holds one table of translations per language, answers lookups from the current one and fills the
 * {{name}} placeholders of the result. Tables come from bundled files parsed on worker threads and
 * from the server, whose entries win whichever arrives first. A language change updates the
 * globals, the preferences and analytics, tells the listeners and then starts refreshes that may
 * tell them again. Beside it live process-wide statics: the country choice, the current user's
 * placeholder values and the source of the root view's Localizer.
 */
#include "lib/core/localizer.h"

#include <QRegularExpression>

#include <future>
#include <memory>

#include "lib/core/analytics_service.h"
#include "lib/core/app_assets.h"
#include "lib/core/app_config.h"
#include "lib/core/app_hooks.h"
#include "lib/core/app_values.h"
#include "lib/core/json_values.h"
#include "lib/core/preferences.h"
#include "lib/core/server_hooks.h"
#include "lib/core/service_if_ready.h"
#include "platform/core/async.h"

namespace morvaleq {

namespace {

// Marks a saved country as chosen automatically: "US_auto" is the code "US" with the automatic
// flag, "US" alone a manual choice.
const QString kAutoSuffix = QStringLiteral("_auto");
const QString kLangCodeKey = QStringLiteral("langCode");
const QString kCountryCodeKey = QStringLiteral("countryCode");
const QString kTranslationResource = QStringLiteral("translation");
// A language change refreshes the configuration when it is older than this.
constexpr qint64 kConfigMaxAgeOnLanguageChangeMs = 60 * 1000;

QString translationFilePath(const QString& language) {
  return QStringLiteral("lib/l10n/") + language + QStringLiteral(".json");
}

// The country choice of the process.
struct CountryChoice {
  bool loaded = false;
  QString code;
  bool automatic = true;
};

CountryChoice& countryChoice() {
  static CountryChoice choice;
  // Read once the preference store is ready; until then the defaults stand.
  if (!choice.loaded) {
    if (auto store = serviceIfReady<Preferences>()) {
      choice.loaded = true;
      const std::optional<QString> saved = store->getString(kCountryCodeKey);
      // With nothing saved the choice is automatic and the code empty.
      choice.automatic = !saved || saved->contains(kAutoSuffix);
      choice.code = saved ? QString(*saved).remove(kAutoSuffix) : QString();
    }
  }
  return choice;
}

// The value of a built-in placeholder; none when it has no value here.
std::optional<QString> builtInValue(QStringView name) {
  // fillTemplate treats an empty text and no value differently: the first replaces the
  // placeholder, the second leaves it standing. The user's fields are therefore empty texts when
  // there is no user.
  const auto& user = currentUserPlaceholders();
  const AppValues& values = appValues();
  try {
    if (name == u"app") return appAlias();
    if (name == u"source") return QStringLiteral("morvaleq");
    if (name == u"clipboardSource") return values.clipboardSource;
    if (name == u"channel") return appChannel;
    if (name == u"platform") return QStringLiteral("macos");
    if (name == u"device") return values.deviceId;
    if (name == u"osVersion") return osVersion();
    if (name == u"lang") return values.currentLanguage;
    if (name == u"bundleID") return appBundleId();
    if (name == u"version") return appVersion();
    if (name == u"build") return buildNumber();
    if (name == u"officialWeb") return appConfig().officialWebDomain;
    if (name == u"token") return user ? user->token : QString();
    if (name == u"name") return user ? user->name : QString();
    if (name == u"uid") return user ? user->uid : QString();
  } catch (const std::exception&) {
    // The package facts are not loaded yet (a run before start-up).
  }
  return std::nullopt;
}

// The pointer is checked after the wait, since the Localizer may be destroyed while the
// configuration is refreshed.
QCoro::Task<void> refreshConfigThenNotify(QPointer<Localizer> localizer) {
  co_await serverHooks().refreshServerConfig(kConfigMaxAgeOnLanguageChangeMs);
  if (localizer) localizer->notifyListeners();
}

}  // namespace

// ------------------------------------------------------------------ templates

std::optional<QString> fillTemplate(const std::optional<QString>& text, const TemplateArgs& args) {
  if (!text) return std::nullopt;
  return fillTemplate(*text, args);
}

QString fillTemplate(const QString& text, const TemplateArgs& args) {
  if (!text.contains(QLatin1String("{{"))) return text;
  // Two or more opening braces, the shortest run without a line break, two or more closing braces.
  static const QRegularExpression placeholder(QStringLiteral("\\{{2,}[^\\n\\r\\x{2028}\\x{2029}]*?\\}{2,}"));
  QString filled;
  filled.reserve(text.size());
  // The end of the part of `text` already moved to `filled`; zero after the loop means that
  // nothing was replaced.
  qsizetype copied = 0;
  auto matches = placeholder.globalMatch(text);
  while (matches.hasNext()) {
    const QRegularExpressionMatch match = matches.next();
    const qsizetype start = match.capturedStart();
    const qsizetype length = match.capturedLength();
    // Two braces are cut from each end: "{{name}}" gives "name", while "{{{name}}}" gives
    // "{name}".
    const QStringView name = QStringView(text).mid(start + 2, length - 4);
    std::optional<QString> value;
    // The caller's arguments are asked first and so can override a built-in name.
    if (auto it = args.constFind(name.toString()); it != args.constEnd())
      value = *it;
    else
      value = builtInValue(name);
    // An unknown placeholder is kept as written: `copied` stays before it, and the next copy takes
    // it along.
    if (!value) continue;
    filled += QStringView(text).mid(copied, start - copied);
    // The matches run over the original text, so placeholders inside an inserted value are not
    // expanded.
    filled += *value;
    copied = start + length;
  }
  if (copied == 0) return text;
  filled += QStringView(text).mid(copied);
  return filled;
}

// Keeps what precedes the first underscore, in lowercase, so "US_auto" gives "us".
QString languagePart(const QString& code, bool mapTaiwan) {
  const QString part = code.section(QLatin1Char('_'), 0, 0).toLower();
  if (mapTaiwan && part == QLatin1String("tw")) return QStringLiteral("cn");
  return part;
}

// ------------------------------------------------------------------ Localizer

Localizer::Localizer(QObject* parent) : Localizer(QLocale::system().name(), parent) {}

Localizer::Localizer(const QString& systemLocaleName, QObject* parent) : QObject(parent) {
  setUp(systemLocaleName);
}

// A saved language counts only while it is supported, in its exact spelling. Otherwise the system
// locale decides: its language alone, then for Chinese the language with the second part, then
// zh_hans, and English for the rest. "de_DE" is tried as "de", "zh_Hans_CN" as "zh" and then as
// "zh_hans".
QString Localizer::chooseLanguage(const std::optional<QString>& savedLanguage,
                                  const QString& systemLocaleName) {
  if (savedLanguage && supportedLanguages.contains(*savedLanguage)) return *savedLanguage;
  const QStringList parts = systemLocaleName.split(QLatin1Char('_'));
  const QString first = parts.value(0).toLower();
  if (supportedLanguages.contains(first)) return first;
  if (first == QLatin1String("zh")) {
    if (parts.size() >= 2) {
      const QString withScript = QStringLiteral("zh_") + parts[1].toLower();
      if (supportedLanguages.contains(withScript)) return withScript;
    }
    return QStringLiteral("zh_hans");
  }
  return QStringLiteral("en");
}

void Localizer::setUp(const QString& systemLocaleName) {
  std::optional<QString> saved;
  if (auto store = serviceIfReady<Preferences>()) saved = store->getString(kLangCodeKey);
  const QString language = chooseLanguage(saved, systemLocaleName);
  setLanguage(language);
  // The {{lang}} placeholder is answered from this global while lookups use language_, so both
  // must hold the same value.
  beginGlobalsUpdate();
  appValues().currentLanguage = language;
  endGlobalsUpdate();
  loadTranslationFiles();
}

void Localizer::loadTranslationFiles() {
  // Delivered on a later turn of the event loop, like any asset load; an
  // instance dropped before then never receives them. Each file is parsed on
  // a thread of its own meanwhile, off the turns that draw the first frame.
  for (const QString& language : supportedLanguages) {
    std::optional<QByteArray> text = loadAssetText(translationFilePath(language));
    if (!text) continue;
    // A future cannot be copied, so the shared pointer lets the lambda below be copied. A future
    // from std::async waits in its destructor, so even a dropped delivery waits for its parser to
    // end.
    auto parsed = std::make_shared<std::future<std::optional<TranslationTable>>>(
        std::async(std::launch::async, [text = std::move(*text)] { return parseTranslations(text); }));
    QMetaObject::invokeMethod(
        this,
        [this, language, parsed] {
          // get() waits if the parser is still running and may be called only once, which holds
          // because the delivery runs once.
          if (std::optional<TranslationTable> table = parsed->get()) storeTranslationTable(language, std::move(*table));
        },
        Qt::QueuedConnection);
  }
}

QList<QLocale> Localizer::supportedLocales() const {
  return {QLocale(QLocale::English),
          QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::AnyTerritory)};
}

// Runs on the worker threads, so it must not touch an instance. A JSON null gives an empty table,
// which still counts as read.
std::optional<TranslationTable> Localizer::parseTranslations(const QByteArray& fileText) {
  try {
    const std::optional<ordered_json> parsed = parseJson(fileText);
    if (!parsed || !(parsed->is_object() || parsed->is_null())) return std::nullopt;
    TranslationTable table;
    if (parsed->is_object()) {
      for (auto it = parsed->begin(); it != parsed->end(); ++it) {
        if (!it.value().is_string()) return std::nullopt;  // one bad entry: the whole file is ignored
        table.insert(fromStd(it.key()), fromStd(it.value().get<std::string>()));
      }
    }
    return table;
  } catch (...) {
    // An exception let out here would come out of get() on the event loop instead.
    return std::nullopt;
  }
}

void Localizer::storeTranslations(const QString& language, const QByteArray& fileText) {
  if (std::optional<TranslationTable> table = parseTranslations(fileText))
    storeTranslationTable(language, std::move(*table));
}

void Localizer::storeTranslationTable(const QString& language, TranslationTable table) {
  // Entries already held came from the server and win over the file's.
  const TranslationTable& present = tables_[language];
  // With "a" as "x" in the file and "y" in the present table, the merge ends with "y". `present`
  // refers into tables_, so the table may be replaced only after the loop.
  for (auto it = present.cbegin(); it != present.cend(); ++it) table.insert(it.key(), it.value());
  tables_[language] = std::move(table);
  if (language == language_) {
    appHooks().updateWindowTitleAndTray();
    notifyListeners();
  }
}

// One language is searched, with no second one behind it. A found entry, or the key itself when
// nothing else is there, has its placeholders filled; the fallback is returned as given.
QString Localizer::translate(const QString& key, const Options& options) const {
  const TranslationTables& tables = options.data ? *options.data : tables_;
  const QString& language = options.lang ? *options.lang : language_;
  if (auto table = tables.constFind(language); table != tables.constEnd()) {
    if (auto entry = table->constFind(key); entry != table->constEnd())
      return fillTemplate(*entry, options.args);
  }
  if (options.fallback) return *options.fallback;
  return fillTemplate(key, options.args);
}

QString Localizer::translateFirst(const QStringList& keys, const Options& options) const {
  const TranslationTables& tables = options.data ? *options.data : tables_;
  const auto table = tables.constFind(language_);
  if (table != tables.constEnd()) {
    for (const QString& key : keys) {
      if (table->contains(key)) {
        Options forKey = options;
        // The key was found under language_, so translate must look there and not under another
        // language.
        forKey.lang.reset();
        return translate(key, forKey);
      }
    }
  }
  if (options.fallback) return *options.fallback;
  // The last key stands in when none matched, with its placeholders unfilled.
  return keys.isEmpty() ? QString() : keys.last();
}

QString Localizer::text(const QString& key, const QVariantMap& args, const QVariant& fallback) const {
  Options options;
  for (auto it = args.cbegin(); it != args.cend(); ++it) options.args.insert(it.key(), it.value().toString());
  // Left unset for an invalid or null variant, so that translate shows the key instead.
  if (fallback.isValid() && !fallback.isNull()) options.fallback = fallback.toString();
  return translate(key, options);
}

void Localizer::setLanguage(const QString& language) {
  const auto analytics = serviceIfReady<AnalyticsService>();
  // The same language still goes on when analytics is absent or lacks the parameter, so a service
  // that became ready after an earlier call gets it too.
  if (language == language_ && analytics &&
      analytics->defaultParameters().contains(QStringLiteral("lang_code")))
    return;
  language_ = language;
  sendIfRegistered([language](AnalyticsService& service) {
    return service.setDefaultParameters({{QStringLiteral("lang_code"), language}});
  });
}

void Localizer::changeLanguage(const QString& language, std::function<void(const QString&)> onChanged) {
  // Nothing happens for the present or an unsupported language, and onChanged is not called
  // either.
  if (language == language_ || !supportedLanguages.contains(language)) return;
  beginGlobalsUpdate();
  setLanguage(language);
  appValues().currentLanguage = language;
  if (auto store = serviceIfReady<Preferences>()) spawn(store->setString(kLangCodeKey, language));
  endGlobalsUpdate();

  // The title, onChanged and the listeners come after the update of the globals, so that what they
  // translate is in the new language.
  appHooks().updateWindowTitleAndTray();
  if (onChanged) onChanged(language);
  notifyListeners();

  // Both tasks run on after this returns and may notify the listeners again.
  spawn(refreshRemoteTranslations(language));
  spawn(refreshConfigThenNotify(QPointer<Localizer>(this)));
  // The node service comes with the root view; there is none to update without one.
  if (providedLocalizer()) spawn(appHooks().loadRegionNames(language));
}

QCoro::Task<void> Localizer::refreshRemoteTranslations(std::optional<QString> requested) {
  // The instance may be destroyed during the fetch, so members are reached through this pointer
  // after the wait, and the language is fixed before it.
  QPointer<Localizer> self(this);
  const QString language = requested.value_or(language_);
  if (!serverHooks().needsFetch(kTranslationResource, language)) co_return;
  // Raised before the first wait and lowered on both paths below; a path that missed it would
  // leave the resource marked as in progress.
  serverHooks().setFetchInProgress(kTranslationResource, true);
  try {
    const QHash<QString, QString> entries = co_await serverHooks().fetchTranslations(language);
    serverHooks().markFetched(kTranslationResource, language);
    if (self) {
      // Entries that the server does not send survive; those it sends overwrite the present ones.
      TranslationTable table = self->tables_.value(language);
      for (auto it = entries.cbegin(); it != entries.cend(); ++it) table.insert(it.key(), it.value());
      self->tables_[language] = std::move(table);
      appHooks().updateWindowTitleAndTray();
    }
    // Lowered before the listeners run, so that they find the fetch finished.
    serverHooks().setFetchInProgress(kTranslationResource, false);
    if (self) self->notifyListeners();
  } catch (...) {
    serverHooks().setFetchInProgress(kTranslationResource, false);
    try {
      serverHooks().handleApiAuthError(self.data(), std::current_exception());
    } catch (...) {
      // The translation refresh never fails its caller.
    }
  }
}

// Splits "zh_hans" into a language and a script, while "en" has only a language. An unknown
// language or script yields English.
QLocale Localizer::localeForLanguageCode() const {
  const QStringList parts = language_.split(QLatin1Char('_'));
  const QLocale::Language language = QLocale::codeToLanguage(parts.value(0));
  if (language == QLocale::AnyLanguage) return QLocale(QLocale::English);
  if (parts.size() < 2) return QLocale(language);
  const QLocale::Script script = QLocale::codeToScript(parts[1]);
  if (script == QLocale::AnyScript) return QLocale(QLocale::English);
  return QLocale(language, script, QLocale::AnyTerritory);
}

void Localizer::notifyListeners() {
  // Counted before the signal, so that a slot reading the revision sees the new one.
  ++revision_;
  emit changed();
}

// ------------------------------------------------------------------ free functions

namespace {
ProvidedLocalizerSource& localizerSource() {
  static ProvidedLocalizerSource source;
  return source;
}

std::optional<UserPlaceholders>& placeholders() {
  static std::optional<UserPlaceholders> user;
  return user;
}
}  // namespace

// Null without a source as well as when the source returns null, so callers test the result.
std::shared_ptr<Localizer> providedLocalizer() {
  const ProvidedLocalizerSource& source = localizerSource();
  return source ? source() : nullptr;
}

void setProvidedLocalizerSource(ProvidedLocalizerSource source) { localizerSource() = std::move(source); }

void notifyLocalizerListeners() {
  // A fresh instance would have no listeners, so only the root view's is told.
  if (const std::shared_ptr<Localizer> localizer = providedLocalizer()) localizer->notifyListeners();
}

const std::optional<UserPlaceholders>& currentUserPlaceholders() { return placeholders(); }

void setCurrentUserPlaceholders(std::optional<UserPlaceholders> user) { placeholders() = std::move(user); }

QString countryCode() { return countryChoice().code; }

bool isCountryAuto() { return countryChoice().automatic; }

// Changes the flag in memory only; it is stored with the code by the next saveCountryCode.
void setIsCountryAuto(bool automatic) { countryChoice().automatic = automatic; }

void setCountryCode(const QString& code) {
  CountryChoice& choice = countryChoice();
  if (code == choice.code) return;
  choice.code = code;
  saveCountryCode();
  // Cleared before the listeners are told, so that one that checks the node list does not find the
  // old mark.
  serverHooks().clearFetched(QStringLiteral("node_list"));
  notifyLocalizerListeners();
}

// Code and flag share one stored text: "US" chosen automatically is saved as "US_auto", which
// countryChoice takes apart again.
void saveCountryCode() {
  const CountryChoice& choice = countryChoice();
  if (auto store = serviceIfReady<Preferences>())
    spawn(store->setString(kCountryCodeKey, choice.code + (choice.automatic ? kAutoSuffix : QString())));
}

// This clears `loaded` too, so the next access reads the preferences again.
void resetLocalizerState() {
  countryChoice() = CountryChoice();
  clearAssetCache();
}

}  // namespace morvaleq
