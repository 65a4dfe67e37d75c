#include "tests/support/stand_in_screens.h"

#include <QUrl>

#include "lib/ui/screens.h"

namespace morvaleq::testing {

namespace {

struct ScreenName {
  const char* route;
  const char* objectName;
};
constexpr ScreenName kScreenNames[] = {
    {"init", "initScreen"},
    {"home", "homeScreen"},
    {"login", "loginScreen"},
    {"code", "codeRequestScreen"},
    {"register", "registerScreen"},
    {"nodes", "nodesScreen"},
    {"menu", "menuScreen"},
    {"account", "accountScreen"},
    {"store", "storeScreen"},
    {"paymentPending", "paymentPendingScreen"},
    {"paymentStatus", "paymentStatusScreen"},
    {"redeem", "redeemCodeScreen"},
    {"share", "shareScreen"},
    {"shareHistory", "pointsHistoryScreen"},
    {"refer", "referScreen"},
    {"contact", "contactScreen"},
    {"faq", "faqScreen"},
    {"topSites", "topSitesScreen"},
    {"setting", "settingsScreen"},
    {"languages", "languagesScreen"},
    {"country", "countryScreen"},
    {"unbind", "deviceListScreen"},
    {"about", "aboutScreen"},
};

}  // namespace

std::optional<QString> screenObjectName(const QString& route) {
  // The whole name must match, case included, so "Home" finds no row and ends in nullopt.
  for (const auto& screen : kScreenNames)
    if (route == QLatin1String(screen.route)) return QString::fromLatin1(screen.objectName);
  return std::nullopt;
}

void resetToStandInScreens() {
  resetScreens();
  for (const auto& screen : kScreenNames) {
    const QString route = QString::fromLatin1(screen.route);
    const QString objectName = QString::fromLatin1(screen.objectName);
    // Both strings are captured by value, since references to them would dangle once this round of
    // the loop ends.
    registerScreen(route, [route, objectName](const RouteArguments& arguments) {
      ScreenPage page;
      if (route == QLatin1String("init")) {
        page.source = QUrl(QStringLiteral("qrc:/lib/app/InitScreen.qml"));
        return page;
      }
      // The page is read from the source tree at run time, so that folder must exist where the
      // tests run.
      page.source =
          QUrl::fromLocalFile(QStringLiteral(MORVALEQ_SOURCE_DIR "/tests/support/StandInScreen.qml"));
      page.properties.insert(QStringLiteral("objectName"), objectName);
      page.properties.insert(QStringLiteral("routeName"), route);
      page.properties.insert(QStringLiteral("arguments"), arguments.values);
      return page;
    });
  }
}

}  // namespace morvaleq::testing
