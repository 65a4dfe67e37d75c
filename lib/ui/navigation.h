// Navigation by route name and links from configuration and content. Every
// screen and service navigates through these functions; the app's frame
// (lib/app) implements them over its router.
//
// Only http, https and mailto links are handed to the system. The account
// placeholders "{{token}}", "{{uid}}", "{{name}}" and "{{device}}" are filled
// only into links to the current host or the official web domain; elsewhere
// they become empty. An app link can neither sign the user out nor hand a
// payment screen a pay address, amount or link.
#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <optional>

namespace morvaleq {

struct ScreenContext;

struct OpenRouteOptions {
  // The navigation's extra value; absent is not the same as an empty map.
  std::optional<QVariantMap> params;
  // A name that is neither a route nor an action is opened as a link.
  bool openAsLink = true;
  // The page stack becomes the home page with the page on top.
  bool clearStack = false;
  // The page takes the place of the current one.
  bool replaceCurrent = false;
  // Set for what an app link asks: no sign-out, no payment details.
  bool fromAppLink = false;
};

// Opens a screen, an action or a link by name; nothing without a mounted context.
void openRoute(const QString& name, ScreenContext* context, OpenRouteOptions options = {});

struct LinkOptions {
  bool filled = false;
  // Extra analytics parameters; they may replace "url".
  QVariantMap eventParams;
  // The analytics event; "launch_url" when absent, none when empty.
  std::optional<QString> type;
  // For the route fallback of openLink; the root navigator's when absent.
  ScreenContext* context = nullptr;
  // Carried to the route fallback (see OpenRouteOptions).
  bool fromAppLink = false;
};

// Opens the link outside when the system can, else tries it as a route name
// (one leading "#" dropped).
QCoro::Task<void> openLink(std::optional<QString> link, LinkOptions options = {});
// Hands the link to the system and logs the event; true when it was opened.
QCoro::Task<bool> openExternalUrl(QString link, LinkOptions options = {});
// Whether the system can open the link; never fails.
QCoro::Task<bool> canOpenLink(QString link, bool filled = false);

// Fills the link's placeholders; the account ones only for the current host
// and the official web domain.
QString fillLinkTemplate(const QString& link);

// QML's door to the functions above, on the root navigator's context
// (`Links` in "Morvaleq.Ui"). An undefined `params` or `type` counts as absent.
class Links : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  Q_INVOKABLE void openRoute(const QString& name, const QVariant& params = {});
  Q_INVOKABLE void openLink(const QString& link, const QVariant& type = {});
  Q_INVOKABLE void openExternalUrl(const QString& link, const QVariant& type = {});
};

}  // namespace morvaleq
