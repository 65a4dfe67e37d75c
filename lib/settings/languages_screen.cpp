/*
 * Supplies the language page with its rows and carries out a choice. A tap goes to the shared
 * Localizer, and its callback then shows the confirmation notice. The rows are built afresh from
 * the Localizer on every read, so its changed signal is passed on to make QML read them again.
 */
#include "lib/settings/languages_screen.h"

#include <QPointer>

#include "lib/core/analytics_service.h"
#include "lib/core/localizer.h"
#include "lib/ui/page_notice.h"
#include "lib/ui/root_navigator.h"
#include "lib/ui/screens.h"

namespace morvaleq {

LanguagesScreen::LanguagesScreen(ScreenContext* context, QObject* parent)
    : QObject(parent), context_(context) {
  if (context_ && context_->localizer)
    connect(context_->localizer.get(), &Localizer::changed, this, &LanguagesScreen::changed);
}

QVariantList LanguagesScreen::languages() const {
  const std::shared_ptr<Localizer> localizer = localizerOf(context_);
  QVariantList rows;
  for (const QString& code : supportedLanguages) {
    // The language code doubles as the translation key, and the lang option picks the table: "de"
    // is looked up in the "de" table, whatever language is current.
    TranslateOptions ownTable;
    ownTable.lang = code;
    rows.append(QVariantMap{{QStringLiteral("code"), code},
                            {QStringLiteral("name"), localizer->translate(code, ownTable)},
                            {QStringLiteral("current"), code == localizer->language()}});
  }
  return rows;
}

void LanguagesScreen::onLanguageChosen(const QString& code) {
  const std::shared_ptr<Localizer> localizer = localizerOf(context_);
  // The change may finish after the page is gone, so the callback holds a guarded pointer and then
  // skips the notice.
  const QPointer<LanguagesScreen> self(this);
  localizer->changeLanguage(code, [self](const QString& language) {
    if (self) self->showLanguageSetToast(language);
  });
  logEventIfRegistered(QStringLiteral("lang_code_switch"), {{QStringLiteral("type"), code}});
}

void LanguagesScreen::showLanguageSetToast(const QString& code) {
  const std::shared_ptr<Localizer> localizer = localizerOf(context_);
  TranslateOptions inNewLanguage;
  inNewLanguage.lang = code;
  // Copies the lang option too, so sentence and language name come from the same table.
  TranslateOptions options = inNewLanguage;
  options.args.insert(QStringLiteral("lang"), localizer->translate(code, inNewLanguage));
  showPageNotice(localizer->translate(QStringLiteral("language_set"), options));
}

void registerLanguagesScreen() {
  registerStateScreen(QStringLiteral("languages"),
                      QUrl(QStringLiteral("qrc:/lib/settings/LanguagesScreen.qml")),
                      [](const RouteArguments&) {
                        return std::make_unique<LanguagesScreen>(rootNavigatorKey().currentContext());
                      });
}

}  // namespace morvaleq
