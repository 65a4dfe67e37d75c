// The languages page ("languages"): one row per supported language, each
// named in itself; a tap switches the whole app to it.
// LanguagesScreen.qml draws it.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

namespace morvaleq {

struct ScreenContext;

class LanguagesScreen : public QObject {
  Q_OBJECT
  // {"code", "name", "current"} per language, "en" first.
  Q_PROPERTY(QVariantList languages READ languages NOTIFY changed)

 public:
  explicit LanguagesScreen(ScreenContext* context, QObject* parent = nullptr);

  QVariantList languages() const;

  // Switches to the language (nothing when it is the current one) and
  // reports "lang_code_switch" either way.
  Q_INVOKABLE void onLanguageChosen(const QString& code);
  // The notice that names the new language in itself.
  void showLanguageSetToast(const QString& code);

 signals:
  void changed();

 private:
  ScreenContext* context_;
};

void registerLanguagesScreen();

}  // namespace morvaleq
