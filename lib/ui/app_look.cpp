#include "lib/ui/app_look.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QResource>
#include <QSignalBlocker>
#include <QUrl>
#include <optional>

#include "lib/core/log.h"
#include "lib/ui/app_theme.h"
#include "lib/ui/icon_glyphs.h"
#include "lib/ui/ui_views.h"

namespace morvaleq {

namespace {

// URW Gothic is a free clone of ITC Avant Garde Gothic, whose metrics Century
// Gothic follows, so texts laid out for the one keep their size in the other.
constexpr const char* kFallbackFamily = "URW Gothic";

QStringList& loadedFamilies() {
  static QStringList families;
  return families;
}

// The font as the library holds it, without a copy; a copy where the
// resource is compressed.
QByteArray fontData(const QString& file) {
  const QResource resource(file);
  if (resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression)
    return QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data()), resource.size());
  QFile copy(file);
  return copy.open(QIODevice::ReadOnly) ? copy.readAll() : QByteArray();
}

// The init screen's texts are upright (its app bar may show an icon); the
// oblique faces wait until it is up.
bool drawnByFirstFrame(const QString& file) { return !file.contains(QLatin1String("Oblique")); }

// Whether a window holds an item yet, and so perhaps a text laid out.
bool windowsHoldItems() {
  for (QWindow* window : QGuiApplication::topLevelWindows()) {
    const auto* quick = qobject_cast<QQuickWindow*>(window);
    if (quick && !quick->contentItem()->childItems().isEmpty()) return true;
  }
  return false;
}

void loadFonts(bool firstFrameOnly) {
  static QStringList tried;
  // Faces added while no window holds an item change no text, and are not
  // announced: a window told of them drops the font cache at its next frame
  // and lays out again every text made since, the first frame's.
  std::optional<QSignalBlocker> unannounced;
  if (!windowsHoldItems()) unannounced.emplace(qGuiApp);
  for (const QString& file : appFontFiles()) {
    if (tried.contains(file) || (firstFrameOnly && !drawnByFirstFrame(file))) continue;
    tried << file;
    const int id = QFontDatabase::addApplicationFontFromData(fontData(file));
    if (id < 0) {
      writeLog(QStringLiteral("Font not loaded: ") + file);
      continue;
    }
    for (const QString& family : QFontDatabase::applicationFontFamilies(id))
      if (!loadedFamilies().contains(family)) loadedFamilies().append(family);
  }
  unannounced.reset();
  static bool applied = false;
  if (applied) return;
  applied = true;
  // For texts that name the app font themselves.
  QFont::insertSubstitution(QString::fromLatin1(kAppFontFamily), QString::fromLatin1(kFallbackFamily));
  QFont font = QGuiApplication::font();
  font.setFamilies({appFontFamily()});
  QGuiApplication::setFont(font);
}

void registerQmlModule() {
  constexpr const char* kUri = "Morvaleq.Look";
  qmlRegisterSingletonType<AppTheme>(kUri, 1, 0, "Theme",
                                     [](QQmlEngine*, QJSEngine*) -> QObject* { return new AppTheme; });
  qmlRegisterSingletonType<AppIcons>(kUri, 1, 0, "Icons",
                                     [](QQmlEngine*, QJSEngine*) -> QObject* { return new AppIcons; });
  qmlRegisterType(QUrl(QStringLiteral("qrc:/lib/ui/Icon.qml")), kUri, 1, 0, "Icon");
}

}  // namespace

QStringList appFontFiles() {
  return {
      QStringLiteral(":/assets/fonts/URWGothic-Book.otf"),
      QStringLiteral(":/assets/fonts/URWGothic-BookOblique.otf"),
      QStringLiteral(":/assets/fonts/URWGothic-Demi.otf"),
      QStringLiteral(":/assets/fonts/URWGothic-DemiOblique.otf"),
      QStringLiteral(":/assets/fonts/MorvaleqIcons-Regular.ttf"),
  };
}

QStringList loadedFontFamilies() { return loadedFamilies(); }

QString appFontFamily() {
  static const QString family = [] {
    const QLatin1String wanted(kAppFontFamily);
    // A family that two foundries provide is listed once for each, as "name [foundry]".
    for (const QString& installed : QFontDatabase::families()) {
      const qsizetype bracket = installed.indexOf(QLatin1String(" ["));
      if (QStringView(installed)
              .left(bracket < 0 ? installed.size() : bracket)
              .compare(wanted, Qt::CaseInsensitive) == 0)
        return QString(wanted);
    }
    return QString::fromLatin1(kFallbackFamily);
  }();
  return family;
}

void registerLookModules() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  registerQmlModule();
  registerUiViews();
}

void installFirstFrameLook() {
  loadFonts(true);
  // The font engines of the first frame's texts, the progress (bold, 12 px)
  // and an app bar's icon (24 px), and of the application's font, which a
  // text's layout measures too, made here on the main thread, whose font
  // cache its texts then find them in, while the engine's loader thread still
  // registers QtQuick's types, for which the first view waits anyway.
  const QFont plain = QGuiApplication::font();
  QFont progress = plain;
  progress.setPixelSize(12);
  progress.setBold(true);
  QFont icon(QString::fromLatin1(kIconFontFamily));
  icon.setPixelSize(24);
  for (const QFont& font : {progress, icon, plain}) {
    QFontMetricsF(font).height();
    QFontInfo(font).weight();
  }
  registerLookModules();
}

void installAppLook() {
  loadFonts(false);
  registerLookModules();
}

}  // namespace morvaleq
