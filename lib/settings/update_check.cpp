/*
 * Compares the announced version with the running one and leads the user through the update
 * dialog. The isUpdating flag in the shared configuration is taken at the start and must be
 * released on every way out, or later checks return at once. When an update is offered,
 * onUpdateDialogClosed releases it, and for a forced update starts the next check.
 */
#include "lib/settings/update_check.h"

#include "lib/core/analytics_service.h"
#include "lib/core/app_config.h"
#include "lib/core/app_values.h"
#include "lib/core/json_values.h"
#include "lib/core/localizer.h"
#include "lib/menus/menu_rules.h"
#include "lib/server/api_client.h"
#include "lib/server/server_config.h"
#include "lib/ui/dialog_service.h"
#include "lib/ui/navigation.h"
#include "lib/ui/root_navigator.h"
#include "platform/core/async.h"
#include "platform/core/clock.h"

namespace morvaleq {

namespace {

constexpr qint64 kContextPollMs = 500;
// 60 polls of 500 ms: the check waits up to 30 seconds for a navigator context.
constexpr int kContextPolls = 60;
constexpr qint64 kConfigMaxAgeMs = 60'000;
constexpr qint64 kSilentDialogDelayMs = 300;

void setUpdating(bool updating) { appConfig().updateInfo["isUpdating"] = updating; }

QString updateText(const char* key, const QString& fallback) {
  return jsonText(jsonAt(appConfig().updateInfo, key), fallback);
}

bool isMounted(const std::shared_ptr<ScreenContext>& context) { return context && context->mounted; }

}  // namespace

QString updateLink(const QString& url, const QString& language, const QString& version) {
  QString link = url;
  // With language "de", "app/manifest.plist" becomes "app/manifest_de.plist"; a link without
  // "manifest" keeps its path.
  if (language != QLatin1String("en") && link.contains(QLatin1String("manifest")))
    link.replace(QLatin1String("manifest"), QStringLiteral("manifest_") + language);
  return link + ApiClient::querySeparator(link) + QStringLiteral("v=") + version;
}

QCoro::Task<void> checkForUpdate(UpdateCheckOptions options) {
  if (jsonIsTrue(jsonAt(appConfig().updateInfo, "isUpdating"))) co_return;
  setUpdating(true);

  for (int poll = 0; poll < kContextPolls && !rootNavigatorKey().currentContext(); ++poll)
    co_await clockService().delay(kContextPollMs);
  // Shared ownership keeps the context readable across the awaits below, while its mounted flag
  // tells whether it can still carry a dialog. It is null if the wait ran out.
  const std::shared_ptr<ScreenContext> context = rootNavigatorKey().sharedContext();

  std::unique_ptr<ProgressDialog> progress;
  if (options.interactive && isMounted(context)) progress = std::make_unique<ProgressDialog>(context.get());
  if (options.refreshFirst) {
    RefreshConfigOptions refresh;
    refresh.maxAgeMs = kConfigMaxAgeMs;
    co_await refreshServerConfig(refresh);
  }
  // Read after the refresh, so that newly fetched values count.
  const QString announced = updateText("version", QStringLiteral("0"));
  if (!isMounted(context)) {
    setUpdating(false);
    co_return;
  }

  if (!isVersionNewer(announced, appVersion())) {
    if (!options.interactive) {
      setUpdating(false);
      co_return;
    }
    if (progress) progress->close();
    co_await showDialog(buildNoUpdateDialog(context.get()), {}, context.get());
    setUpdating(false);
    co_return;
  }

  const std::shared_ptr<Localizer> localizer = localizerOf(context.get());
  TranslateOptions textOptions;
  textOptions.args = {{QStringLiteral("new_version"), announced},
                      {QStringLiteral("message"), updateText("message", QString())}};
  const QString text = localizer->translate(QStringLiteral("has_update"), textOptions);
  const bool forced = isVersionNewer(updateText("force_version", QStringLiteral("0")), appVersion());
  const QString link = updateLink(updateText("url", QString()), localizer->language(), announced);
  if (progress)
    progress->close();
  else
    co_await clockService().delay(kSilentDialogDelayMs);
  // Checked again because the delay above suspends, and the context may have been unmounted
  // meanwhile.
  if (!isMounted(context)) {
    setUpdating(false);
    co_return;
  }
  DialogOptions shown;
  shown.barrierDismissible = !forced;
  const QVariant result =
      co_await showDialog(buildUpdateDialog(context.get(), text, forced), shown, context.get());
  co_await onUpdateDialogClosed(result, link, forced, options.fromStart);
}

QCoro::Task<void> onUpdateDialogClosed(QVariant result, QString link, bool forced, bool fromStart) {
  // Must come before the repeat is spawned, since a new check returns at once while the flag is
  // set.
  setUpdating(false);
  UpdateCheckOptions again;
  again.fromStart = fromStart;
  // The type is tested first because toBool would also turn a non-empty string or a nonzero number
  // into true.
  if (result.typeId() == QMetaType::Bool && result.toBool()) {
    LinkOptions opening;
    opening.type = QStringLiteral("launch_url_update");
    co_await openLink(link, opening);
    if (forced) spawn(checkForUpdate(again));
    logEventIfRegistered(QStringLiteral("in_app_update"), {});
  } else if (forced) {
    spawn(checkForUpdate(again));
  }
}

}  // namespace morvaleq
