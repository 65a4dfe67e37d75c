// Every user-visible text: the current language, the translation tables of
// both languages (the app's files under lib/l10n/ overlaid with the server's
// entries), the double-brace placeholders, and the user's country choice.
// The root view provides one instance to the screens; QML binds to it as
// "localizer":  text: localizer.revision, localizer.text("login_title")
// (reading `revision` makes the binding follow every change).
#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

namespace morvaleq {

// Placeholder values: name -> text.
using TemplateArgs = QHash<QString, QString>;
// Translation tables: language -> (key -> text).
using TranslationTable = QHash<QString, QString>;
using TranslationTables = QHash<QString, TranslationTable>;

inline const QStringList supportedLanguages{QStringLiteral("en"), QStringLiteral("zh_hans")};

struct TranslateOptions {
  TemplateArgs args{};
  std::optional<QString> lang{};            // default: the current language
  const TranslationTables* data = nullptr;  // default: the localizer's own tables
  std::optional<QString> fallback{};        // returned unfilled when the key has no text
};

class Localizer : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString language READ language NOTIFY changed)
  Q_PROPERTY(int revision READ revision NOTIFY changed)
 public:
  using Options = TranslateOptions;

  // Picks the language from "langCode" and the system locale, sets it up and
  // starts loading both translation files without waiting for them.
  explicit Localizer(QObject* parent = nullptr);
  // As above with a given system locale name ("en_US", "zh_Hans", ...).
  explicit Localizer(const QString& systemLocaleName, QObject* parent = nullptr);

  // The language for a saved "langCode" and a system locale name.
  static QString chooseLanguage(const std::optional<QString>& savedLanguage, const QString& systemLocaleName);

  QString language() const { return language_; }
  int revision() const { return revision_; }
  const TranslationTables& translationTables() const { return tables_; }
  QList<QLocale> supportedLocales() const;

  QString translate(const QString& key, const Options& options = {}) const;
  QString translateFirst(const QStringList& keys, const Options& options = {}) const;

  // QML's way in: the text of a key with optional placeholder values and fallback.
  Q_INVOKABLE QString text(const QString& key, const QVariantMap& args = {},
                           const QVariant& fallback = {}) const;

  // Sets the language; sends "lang_code" unless it is unchanged and already sent.
  void setLanguage(const QString& language);
  // The user's choice of language: saved, announced and followed by the
  // server's translations and configuration for it. Unsupported or unchanged
  // languages change nothing.
  void changeLanguage(const QString& language, std::function<void(const QString&)> onChanged);
  Q_INVOKABLE void changeLanguage(const QString& language) { changeLanguage(language, {}); }

  // Loads the server's translations for the language (default: the current
  // one) when due; never fails.
  QCoro::Task<void> refreshRemoteTranslations(std::optional<QString> language = std::nullopt);
  // Merges a translation file's text under the entries already held (the
  // server's win); a malformed file changes nothing.
  void storeTranslations(const QString& language, const QByteArray& fileText);

  QLocale localeForLanguageCode() const;

  // Announces a change to everything that shows this instance's texts.
  void notifyListeners();

  // Content lists that the content pages fill and read, per language.
  QHash<QString, QVariantList> contentLists;
  QHash<QString, QHash<QString, QVariantList>> namedContentLists;
  bool useCountryTextLookup = false;

 signals:
  void changed();

 private:
  void setUp(const QString& systemLocaleName);
  void loadTranslationFiles();
  // A file's table; none when it is no JSON object of texts.
  static std::optional<TranslationTable> parseTranslations(const QByteArray& fileText);
  void storeTranslationTable(const QString& language, TranslationTable table);

  QString language_ = QStringLiteral("en");
  int revision_ = 0;
  TranslationTables tables_;
};

// Fills "{{name}}" placeholders with `args`, else with the built-in values
// (app, source, clipboardSource, channel, platform, device, osVersion, lang,
// bundleID, version, build, officialWeb, token, name, uid). A placeholder
// without a value stays as it is; an absent text stays absent.
std::optional<QString> fillTemplate(const std::optional<QString>& text, const TemplateArgs& args = {});
QString fillTemplate(const QString& text, const TemplateArgs& args = {});

// The part before the first "_", in lower case; with `mapTaiwan`, "tw" is "cn".
QString languagePart(const QString& code, bool mapTaiwan = false);

// The localizer that the root view provides to the screens while it is
// mounted; null otherwise. The root navigator installs the source.
using ProvidedLocalizerSource = std::function<std::shared_ptr<Localizer>()>;
std::shared_ptr<Localizer> providedLocalizer();
void setProvidedLocalizerSource(ProvidedLocalizerSource source);
// Notifies the root view's instance, when there is one.
void notifyLocalizerListeners();

// What "{{token}}", "{{name}}" and "{{uid}}" are filled with: the user record
// that the user service set last, or none.
struct UserPlaceholders {
  QString token;
  QString name;
  QString uid;
};
const std::optional<UserPlaceholders>& currentUserPlaceholders();
void setCurrentUserPlaceholders(std::optional<UserPlaceholders> user);

// The country choice, process-wide: the preference "countryCode" holds the
// code, followed by "_auto" when the choice is automatic. Read once.
QString countryCode();
bool isCountryAuto();
void setIsCountryAuto(bool automatic);
void setCountryCode(const QString& code);
void saveCountryCode();

// Back to a fresh process: country choice and loaded asset texts (tests).
void resetLocalizerState();

}  // namespace morvaleq
