/*
 * Checks the localizer together with the state around it: the language choice, texts from files
 * and from the server, placeholders, the country choice and the link to QML. Building a Localizer
 * sets the language at once, but its files arrive and analytics hears of the language only when
 * queued events run, so many tests call VirtualClock::drainEvents() before they check. The
 * recorders under hooks keep the calls made to the server and the tunnel and can hold back or fail
 * a fetch. Language, country and placeholders also live in shared app state and preferences,
 * outside the Localizer object.
 */
#include "lib/core/localizer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "lib/app/startup.h"
#include "lib/core/analytics_service.h"
#include "lib/core/app_values.h"
#include "lib/core/preferences.h"
#include "tests/support/app_state_fixture.h"
#include "tests/support/wait.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

class LocalizerTest : public AppStateTest {
 protected:
  // The services must be there before a Localizer is built, as its constructor reads the saved
  // language and sends the chosen one to analytics.
  void SetUp() override { app.setUpServices(); }

  // A localizer whose translation files have arrived.
  std::unique_ptr<Localizer> loadedLocalizer() {
    auto localizer = std::make_unique<Localizer>(QStringLiteral("en_US"));
    // Until the queue is drained the tables are empty and each lookup would return its key.
    VirtualClock::drainEvents();
    return localizer;
  }
};

TranslateOptions options(TemplateArgs args, std::optional<QString> lang = std::nullopt,
                         std::optional<QString> fallback = std::nullopt,
                         const TranslationTables* data = nullptr) {
  TranslateOptions result;
  result.args = std::move(args);
  result.lang = std::move(lang);
  result.fallback = std::move(fallback);
  // Only the pointer is kept, so the tables must outlive the translate call that gets these
  // options.
  result.data = data;
  return result;
}

// Returns the keys of one translation file and describes a fault in *problem. That text is written
// only when something is wrong, and a later fault replaces an earlier one, so one string can serve
// several files. The bytes are parsed twice: the first pass notices repeated keys, the second
// checks that the file is an object of non-blank texts.
QStringList keysOf(const QString& path, QString* problem) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    *problem = "cannot open " + path;
    return {};
  }
  const QByteArray bytes = file.readAll();
  // A key written twice loses one of its texts without a word from the parser.
  std::set<std::string> seen;
  const auto noteKey = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    // Depth 1 is the outermost object, so keys inside nested values are not counted. An insert
    // that adds nothing means the key was seen before.
    if (event == nlohmann::json::parse_event_t::key && depth == 1 && !seen.insert(parsed.get<std::string>()).second)
      *problem = path + ": " + QString::fromStdString(parsed.get<std::string>()) + " twice";
    // A false here would drop the key's value from the result.
    return true;
  };
  // Only the keys matter here; the document's own check follows.
  const nlohmann::json keys = nlohmann::json::parse(bytes.begin(), bytes.end(), noteKey, false);
  // With exceptions switched off, broken text ends this parse quietly, and the Qt parse below
  // supplies the error message.
  static_cast<void>(keys);
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
  // Also true for text that failed to parse, since the document is then null.
  if (!document.isObject()) {
    *problem = path + " is not a JSON object: " + error.errorString();
    return {};
  }
  const QJsonObject object = document.object();
  for (auto it = object.begin(); it != object.end(); ++it)
    if (!it.value().isString() || it.value().toString().trimmed().isEmpty())
      *problem = path + ": " + it.key();
  return object.keys();
}

}  // namespace

TEST(LocalizerLanguage, SavedChoiceElseTheSystemLocaleElseEnglish) {
  struct Case {
    std::optional<QString> saved;
    QString locale;
    QString expected;
  };
  // A saved language counts only if it is supported, so "de" falls through to the locale. There
  // only an underscore ends the language part: zh_Hans gives zh and so zh_hans, but zh-Hans_CN
  // does not match and ends at English.
  for (const auto& c : {
           Case{"zh_hans", "en_US", "zh_hans"},
           Case{"de", "en_US", "en"},
           Case{"de", "zh_CN", "zh_hans"},
           Case{"de", "zh_Hans", "zh_hans"},
           Case{"de", "zh-Hans_CN", "en"},
           Case{std::nullopt, "zh", "zh_hans"},
           Case{std::nullopt, "fr_FR", "en"},
           Case{std::nullopt, "C", "en"},
           Case{std::nullopt, "", "en"},
       })
    EXPECT_EQ(Localizer::chooseLanguage(c.saved, c.locale), c.expected)
        << c.saved.value_or("<none>").toStdString() << " / " << c.locale.toStdString();
}

TEST_F(LocalizerTest, TheConstructorSetsTheCurrentLanguageAndSendsIt) {
  // Saved before the Localizer is built, because the constructor picks the language; the en_US
  // locale must then lose.
  waitTask(preferences().setString("langCode", "zh_hans"));
  Localizer localizer(QStringLiteral("en_US"));
  EXPECT_EQ(localizer.language(), "zh_hans");
  EXPECT_EQ(appValues().currentLanguage, "zh_hans");
  // The app values were set inside the constructor, but the analytics entry appears only after the
  // queue has run.
  VirtualClock::drainEvents();
  EXPECT_EQ(app.analytics->defaults.value("lang_code").toString(), "zh_hans");
  EXPECT_EQ(localizer.localeForLanguageCode(),
            QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::AnyTerritory));
}

TEST_F(LocalizerTest, TheTranslationFilesArriveAfterTheConstructor) {
  Localizer localizer(QStringLiteral("en_US"));
  EXPECT_TRUE(localizer.translationTables().isEmpty());
  EXPECT_EQ(localizer.translate("app_name"), "app_name");
  VirtualClock::drainEvents();
  EXPECT_EQ(localizer.translate("app_name"), "Morvaleq");
  // Asking for another language reads its table without changing the current language.
  EXPECT_EQ(localizer.translate("no_notice", options({}, QStringLiteral("zh_hans"))), "暂时没有公告。");
  EXPECT_EQ(hooks.tunnel->titleUpdates, 1) << "only the current language's file updates the title";
}

TEST(TranslationFiles, BothLanguagesHoldTheSameKeysEachOnceAndOnlyTexts) {
  QString problem;
  // Read from the source tree and not from the built bundle, so a wrong file is named by its path.
  const QString folder = QStringLiteral(MORVALEQ_SOURCE_DIR "/lib/l10n/");
  QStringList english = keysOf(folder + "en.json", &problem);
  QStringList chinese = keysOf(folder + "zh_hans.json", &problem);
  EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
  english.sort();
  chinese.sort();
  // Two empty lists would be equal, so the comparison below proves nothing without this.
  EXPECT_FALSE(english.isEmpty());
  EXPECT_EQ(english, chinese);
  for (const char* key : {"app_name", "app_name_morvaleq", "not_applicable", "unexpected_error"})
    EXPECT_TRUE(english.contains(key)) << key;
}

TEST_F(LocalizerTest, TranslateFillsFoundTextsAndReturnsFallbacksUnfilled) {
  auto localizer = loadedLocalizer();
  localizer->storeTranslations("en", R"({"greeting":"Hello {{who}} on {{platform}}","only_en":"English"})");
  waitTask(preferences().reload());
  struct Case {
    const char* name;
    QString key;
    TranslateOptions options;
    QString expected;
  };
  // A found text is filled from the arguments and the built-in placeholders, here who and
  // platform. A fallback is returned as it is, so "Hi {{who}}" keeps its braces. A key absent from
  // the asked language is not looked up in English; it ends at the fallback or at the key itself.
  const std::vector<Case> cases{
      {"found_and_filled", "greeting", options({{"who", "Ann"}}), "Hello Ann on macos"},
      {"missing_gives_the_key", "nothing_here", {}, "nothing_here"},
      {"missing_gives_the_fallback_unfilled", "nothing_here",
       options({}, std::nullopt, QStringLiteral("Hi {{who}}")), "Hi {{who}}"},
      {"no_second_language", "only_en", options({}, QStringLiteral("zh_hans")), "only_en"},
      {"no_second_language_fallback", "only_en", options({}, QStringLiteral("zh_hans"), QStringLiteral("F")),
       "F"},
  };
  for (const auto& c : cases) EXPECT_EQ(localizer->translate(c.key, c.options), c.expected) << c.name;

  // Tables given in the options are read in place of the localizer's own, which hold another
  // greeting.
  const TranslationTables other{{"en", {{"greeting", "From data"}}}};
  EXPECT_EQ(localizer->translate("greeting", options({}, std::nullopt, std::nullopt, &other)), "From data");
}

TEST_F(LocalizerTest, TranslateFirstTakesTheFirstKeyWithATextInTheCurrentLanguage) {
  auto localizer = loadedLocalizer();
  localizer->storeTranslations("en", R"({"b":"B text","c":"C text"})");
  localizer->storeTranslations("zh_hans", R"({"a":"A 文本"})");
  // "a" has a text only in zh_hans, so with English as the current language the search moves on to
  // "b".
  EXPECT_EQ(localizer->translateFirst({"a", "b", "c"}), "B text");
  // When no key has a text, the last one is returned, unless a fallback is given; an empty list
  // gives empty text.
  EXPECT_EQ(localizer->translateFirst({"x", "y", "z"}), "z");
  EXPECT_EQ(localizer->translateFirst({"x", "y"}, options({}, std::nullopt, QStringLiteral("F"))), "F");
  EXPECT_EQ(localizer->translateFirst({}), "");
}

TEST_F(LocalizerTest, FillTemplateReplacesNamedPlaceholdersOnly) {
  appValues().deviceId = QStringLiteral("dev-1");
  appValues().clipboardSource = QStringLiteral("promo");
  appConfig().officialWebDomain = QStringLiteral("web.example");
  // The fields are token, name and uid, in that order, as the expected text for them below shows.
  setCurrentUserPlaceholders(UserPlaceholders{"tok", "Ann", "42"});
  struct Case {
    std::optional<QString> text;
    TemplateArgs args;
    std::optional<QString> expected;
  };
  // Arguments win over built-in values, so lang can become "xx". A name must match exactly: blanks
  // or a newline inside the braces leave the placeholder standing, as does an unknown name. With
  // three braces the name includes the inner pair, so only an argument called "{lang}" fills it.
  // Absent text stays absent and does not become empty.
  for (const auto& c : {
           Case{"{{lang}}/{{version}}/{{build}}/{{bundleID}}", {}, "en/1.6.0/160/com.morvaleq.mac"},
           Case{"{{app}} {{source}} {{clipboardSource}} {{channel}}", {}, "morvaleq morvaleq promo morvaleq"},
           Case{"{{device}} {{officialWeb}} {{token}} {{name}} {{uid}}", {}, "dev-1 web.example tok Ann 42"},
           Case{"{{lang}}", {{"lang", "xx"}}, "xx"},
           Case{"{{ lang }}", {}, "{{ lang }}"},
           Case{"{{{lang}}}", {}, "{{{lang}}}"},
           Case{"{{{lang}}}", {{"{lang}", "braced"}}, "braced"},
           Case{"{{unknown}} and {{lang}}", {}, "{{unknown}} and en"},
           Case{"{{a}}{{b}}", {{"a", "1"}, {"b", "2"}}, "12"},
           Case{"{{lang\n}}", {}, "{{lang\n}}"},
           Case{"no braces", {}, "no braces"},
           Case{"", {}, ""},
           Case{std::nullopt, {}, std::nullopt},
       })
    EXPECT_EQ(fillTemplate(c.text, c.args), c.expected) << c.text.value_or("<absent>").toStdString();

  setCurrentUserPlaceholders(std::nullopt);
  // Without a user the token is a known name with an empty value, so it vanishes, while an unknown
  // name would stay in the text.
  EXPECT_EQ(fillTemplate(QStringLiteral("[{{token}}]")), "[]");
}

TEST_F(LocalizerTest, ServerEntriesWinWhicheverArrivesFirst) {
  // A refresh asks the server only for entries that are due, so the test has to mark this one
  // first.
  hooks.server->due.insert("translation/en");
  hooks.server->translations["en"] = {{"app_name", "Server Name"}, {"server_only", "S"}};
  auto localizer = std::make_unique<Localizer>(QStringLiteral("en_US"));
  waitTask(localizer->refreshRemoteTranslations());
  EXPECT_EQ(localizer->translate("app_name"), "Server Name");
  VirtualClock::drainEvents();  // the file arrives after the server's entries
  EXPECT_EQ(localizer->translate("app_name"), "Server Name");
  // The late file still supplies the keys that the server did not send; it just may not overwrite
  // the others.
  EXPECT_EQ(localizer->translate("not_applicable"), "Not available");

  hooks.server->due.insert("translation/en");
  hooks.server->translations["en"] = {{"not_applicable", "N/A from server"}};
  waitTask(localizer->refreshRemoteTranslations());
  EXPECT_EQ(localizer->translate("not_applicable"), "N/A from server")
      << "a later fetch overwrites the file's";
  // The second reply lacks this key, so replies are merged into the table and do not replace it.
  EXPECT_EQ(localizer->translate("server_only"), "S");
  EXPECT_TRUE(hooks.server->calls.contains("markFetched:translation/en"));
  // The mark for a running fetch has to be taken back once the fetch is done.
  EXPECT_TRUE(hooks.server->inProgress.isEmpty());
}

TEST_F(LocalizerTest, AMalformedTranslationFileChangesNothing) {
  auto localizer = loadedLocalizer();
  localizer->storeTranslations("en", R"({"kept":"yes"})");
  const TranslationTable before = localizer->translationTables().value("en");
  // In turn: cut-off JSON, an array, a number among the texts, and a bare string. The third shows
  // that a file is taken whole or not at all, since its valid "a" must not be stored either.
  for (const char* text : {R"({"a":"b",)", R"(["a"])", R"({"a":"b","n":1})", "\"text\""}) {
    localizer->storeTranslations("en", text);
    EXPECT_EQ(localizer->translationTables().value("en"), before) << text;
  }
  localizer->storeTranslations("en", "null");
  EXPECT_EQ(localizer->translate("kept"), "yes") << "an empty file keeps what is held";
}

TEST_F(LocalizerTest, AFailedServerFetchKeepsTheTablesAndGoesToTheAuthHandler) {
  auto localizer = loadedLocalizer();
  localizer->storeTranslations("en", R"({"a":"file"})");
  hooks.server->due.insert("translation/en");
  hooks.server->failTranslations = QStringLiteral("invalid token");
  // The failure stays inside the refresh: the task ends normally and the error goes to the auth
  // handler.
  waitTask(localizer->refreshRemoteTranslations());
  EXPECT_EQ(localizer->translate("a"), "file");
  EXPECT_EQ(hooks.server->authErrors, 1);
  EXPECT_EQ(hooks.server->lastAuthError, "invalid token");
  EXPECT_TRUE(hooks.server->inProgress.isEmpty());
  // Marking a failed fetch as done would make the server's texts look up to date when none
  // arrived.
  EXPECT_FALSE(hooks.server->calls.contains("markFetched:translation/en"));
}

TEST_F(LocalizerTest, NothingIsFetchedWhenNotDueAndTwoFetchesNeverOverlap) {
  auto localizer = loadedLocalizer();
  // Nothing is marked as due here, so the refresh ends without asking the server.
  waitTask(localizer->refreshRemoteTranslations());
  EXPECT_FALSE(hooks.server->calls.contains("fetchTranslations:en"));

  hooks.server->due.insert("translation/en");
  // The gate holds the first fetch open, so that the second one starts while it is still running.
  hooks.server->translationsGate.emplace();
  spawn(localizer->refreshRemoteTranslations());
  // This one must return without fetching; if it also waited at the gate, it would not finish, as
  // the gate opens only afterwards.
  waitTask(localizer->refreshRemoteTranslations());
  hooks.server->translationsGate->complete();
  VirtualClock::drainEvents();
  EXPECT_EQ(hooks.server->calls.count("fetchTranslations:en"), 1);
}

TEST_F(LocalizerTest, ChangeLanguageSavesAnnouncesAndRefreshes) {
  auto localizer = loadedLocalizer();
  VirtualClock::drainEvents();
  // Taken after the queue is empty, so that late work from loading is not counted as part of the
  // change.
  const int revision = localizer->revision();
  const int titles = hooks.tunnel->titleUpdates;
  QString confirmed;
  const auto callback = [&confirmed](const QString& language) { confirmed = language; };

  // English is already current and French is not supported; both must leave without a save, an
  // announcement or a callback.
  for (const char* unchanged : {"en", "fr"}) {
    localizer->changeLanguage(unchanged, callback);
    EXPECT_EQ(localizer->revision(), revision) << unchanged;
    EXPECT_TRUE(confirmed.isEmpty()) << unchanged;
    EXPECT_FALSE(app.preferences->values.contains("langCode")) << unchanged;
  }

  // Marked as due, so that the change also fetches the new language's texts from the server.
  hooks.server->due.insert("translation/zh_hans");
  localizer->changeLanguage("zh_hans", callback);
  VirtualClock::drainEvents();
  EXPECT_EQ(confirmed, "zh_hans");
  EXPECT_EQ(localizer->language(), "zh_hans");
  EXPECT_EQ(appValues().currentLanguage, "zh_hans");
  EXPECT_EQ(app.preferences->values.value("langCode").toString(), "zh_hans");
  EXPECT_EQ(app.analytics->defaults.value("lang_code").toString(), "zh_hans");
  EXPECT_GT(hooks.tunnel->titleUpdates, titles);
  EXPECT_TRUE(hooks.server->calls.contains("fetchTranslations:zh_hans"));
  EXPECT_EQ(hooks.server->configRefreshes, (QList<std::optional<qint64>>{60'000}));
  // Once for the change, once for the translations, once for the configuration.
  EXPECT_EQ(localizer->revision(), revision + 3);
  EXPECT_TRUE(hooks.tunnel->regionNameLoads.isEmpty()) << "no node service without a screen context";

  // The region names are loaded only with a screen context, so the same change is made again with
  // one attached.
  attachContext();
  // An empty callback is allowed.
  localizer->changeLanguage("en", {});
  VirtualClock::drainEvents();
  EXPECT_EQ(hooks.tunnel->regionNameLoads, QStringList{"en"});
}

TEST_F(LocalizerTest, TheLanguageIsSentOnlyWhenItChangedOrWasNeverSent) {
  Localizer localizer(QStringLiteral("en_US"));
  VirtualClock::drainEvents();
  // Gives empty text when nothing was sent, so a missing entry fails the comparison without a
  // further check.
  const auto sentLangCode = [this] {
    return app.analytics->defaults.contains("lang_code")
               ? app.analytics->defaults.value("lang_code").toString()
               : "";
  };
  EXPECT_EQ(sentLangCode(), "en");
  // Taking the entry out makes a second send visible: it would put lang_code back.
  app.analytics->defaults.remove("lang_code");
  localizer.setLanguage("en");  // the service recorded it already
  VirtualClock::drainEvents();
  EXPECT_FALSE(app.analytics->defaults.contains("lang_code"));
}

TEST_F(LocalizerTest, TheCountryChoiceIsReadOnceFromItsPreference) {
  struct Case {
    std::optional<QString> saved;
    QString code;
    bool automatic;
  };
  // The suffix _auto marks a country that was chosen automatically: "jp_auto" gives jp and true,
  // "jp" gives jp and false. With nothing saved, the code is empty and the choice automatic.
  for (const auto& c : {Case{std::nullopt, "", true}, Case{"jp_auto", "jp", true}, Case{"jp", "jp", false}}) {
    // The choice is kept after its first reading, so without this reset the second case would
    // still see the first one's answer.
    resetLocalizerState();
    app.preferences->values.remove("countryCode");
    if (c.saved) app.preferences->values.insert("countryCode", *c.saved);
    // The entries were changed directly in the store underneath, so the preferences have to load
    // them again.
    waitTask(preferences().reload());
    EXPECT_EQ(countryCode(), c.code) << c.saved.value_or("<none>").toStdString();
    EXPECT_EQ(isCountryAuto(), c.automatic) << c.saved.value_or("<none>").toStdString();
  }
}

TEST_F(LocalizerTest, SettingTheCountryCodeSavesItAndDropsTheNodeListFetch) {
  app.preferences->values.insert("countryCode", QStringLiteral("jp_auto"));
  waitTask(preferences().reload());
  // The country functions are free functions and announce a change through the localizer of the
  // current context, whose revision is watched here.
  ScreenContext& context = attachContext();
  const int revision = context.localizer->revision();

  // The saved value is "jp_auto", but the comparison is made with the bare code, so this counts as
  // no change.
  setCountryCode("jp");
  VirtualClock::drainEvents();
  EXPECT_EQ(app.preferences->values.value("countryCode").toString(), "jp_auto") << "unchanged: not written";
  EXPECT_FALSE(hooks.server->calls.contains("clearFetched:node_list"));
  EXPECT_EQ(context.localizer->revision(), revision);

  setCountryCode("us");
  VirtualClock::drainEvents();
  // A new code keeps the automatic mark, so the suffix is written again.
  EXPECT_EQ(app.preferences->values.value("countryCode").toString(), "us_auto");
  // The node list depends on the country, so its fetched mark is cleared.
  EXPECT_TRUE(hooks.server->calls.contains("clearFetched:node_list"));
  EXPECT_EQ(context.localizer->revision(), revision + 1);

  // Changes only the mark: the code stays us and loses its suffix.
  setAutoCountry(false);
  VirtualClock::drainEvents();
  EXPECT_EQ(app.preferences->values.value("countryCode").toString(), "us");
}

TEST_F(LocalizerTest, LanguagePartAndLocales) {
  EXPECT_EQ(languagePart("zh_Hans"), "zh");
  EXPECT_EQ(languagePart("TW_taipei"), "tw");
  // The second argument turns tw into cn, the same result that the flag paths show for TW.
  EXPECT_EQ(languagePart("TW_taipei", true), "cn");
  EXPECT_EQ(languagePart(""), "");
  Localizer localizer(QStringLiteral("en_US"));
  EXPECT_EQ(localizer.localeForLanguageCode(), QLocale(QLocale::English));
  EXPECT_EQ(localizer.supportedLocales().size(), 2);
}

TEST_F(LocalizerTest, QmlBindingsFollowTheLocalizer) {
  auto localizer = loadedLocalizer();
  localizer->storeTranslations("en", R"({"title":"Nodes"})");
  localizer->storeTranslations("zh_hans", R"({"title":"节点"})");
  QQmlEngine& engine = app.engine().qmlEngine();
  // The engine gets a bare pointer, and the test keeps ownership.
  engine.rootContext()->setContextProperty("localizer", localizer.get());
  QQmlComponent component(&engine);
  // Reading localizer.revision before the comma has no effect on the shown text but ties the
  // binding to that property. The call to text() alone would give QML nothing to watch, and the
  // title would stay in the old language.
  component.setData(R"(import QtQuick
Text { text: localizer.revision, localizer.text("title") })",
                    QUrl());
  std::unique_ptr<QObject> text(component.create());
  ASSERT_TRUE(text) << component.errorString().toStdString();
  EXPECT_EQ(text->property("text").toString(), "Nodes");
  localizer->changeLanguage("zh_hans");
  // No events are drained first, so the binding has to follow within changeLanguage itself.
  EXPECT_EQ(text->property("text").toString(), "节点");
  // The engine belongs to the fixture and outlives this localizer, so the pointer must be taken
  // back before the localizer is destroyed.
  engine.rootContext()->setContextProperty("localizer", nullptr);
}

TEST_F(LocalizerTest, TheRootViewProvidesTheLocalizerToQmlAndTakesItDownWithItself) {
  // Saved before the root app starts, since the localizer it builds reads the choice at that
  // moment.
  waitTask(preferences().setString("langCode", "zh_hans"));
  runRootApp();
  ScreenContext* context = rootNavigatorKey().currentContext();
  ASSERT_NE(context, nullptr);
  ASSERT_TRUE(context->localizer);
  EXPECT_EQ(context->localizer->language(), "zh_hans");
  EXPECT_EQ(localizerOf(), context->localizer);
  // QML has to see the very object that the context holds; a second instance would not follow
  // language changes made through the first.
  auto* exposed = app.engine().qmlEngine().rootContext()->contextProperty("localizer").value<QObject*>();
  EXPECT_EQ(exposed, context->localizer.get());

  // Deleting the root item ends the screen context, so the lookups below have none to ask.
  delete app.engine().rootItem();
  EXPECT_EQ(rootNavigatorKey().currentContext(), nullptr);
  EXPECT_NE(localizerOf(), nullptr) << "without a context a fresh instance";
}
