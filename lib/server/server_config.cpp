/*
 * Refreshes the server's configuration in one pass: ask the fetch cache whether a fetch is due,
 * request the reply, store it, mark it fetched and apply it. `refreshServerConfig` drives these
 * steps and turns exceptions into its result, while `fetchServerConfig` makes the request and
 * decides between reply, stored copy and error. Both work on the shared ApiClient, whose
 * in-progress flag for "config" is set before the request and cleared on success and on failure.
 */
#include "lib/server/server_config.h"

#include <QGuiApplication>

#include "lib/core/app_config.h"
#include "lib/core/app_values.h"
#include "lib/core/encrypted_storage.h"
#include "lib/core/service_if_ready.h"
#include "lib/server/api_client.h"
#include "lib/server/api_errors.h"
#include "lib/server/host_discovery.h"
#include "platform/core/async.h"

namespace morvaleq {

namespace {

const QString kConfigKey = QStringLiteral("config");
const QString kStoredConfigKey = QStringLiteral("serverConfig");

// The app's life-cycle state is "resumed" while its window is the active one.
bool appResumed() {
  // The cast gives null without an application object or with a non-GUI one, and the state then
  // counts as not resumed.
  return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) &&
         QGuiApplication::applicationState() == Qt::ApplicationActive;
}

}  // namespace

QCoro::Task<ConfigRefreshResult> refreshServerConfig(RefreshConfigOptions options) {
  // Taken before the first suspension: the fetch is marked and applied for this language even if
  // the user switches while it runs, and the comparison below needs the old value.
  const QString language = appValues().currentLanguage;
  const std::shared_ptr<ApiClient> client = serviceIfReady<ApiClient>();
  if (!client)
    co_return ConfigRefreshResult{
        std::make_exception_ptr(std::runtime_error("the server client is not registered"))};

  NeedsFetchOptions due;
  due.compareModified = options.compareModified;
  due.forLanguage = language;
  due.maxAgeMs = options.maxAgeMs;
  if (!client->needsFetch(kConfigKey, due)) co_return ConfigRefreshResult{};

  std::exception_ptr failure;
  try {
    client->fetchInProgress[kConfigKey] = true;
    const ordered_json reply = co_await fetchServerConfig(client, options.explicitHost.value_or(QString()),
                                                          options.useStoredOnError, options.state);
    // Storing runs as a separate task, so applying the reply doesn't wait for it.
    spawn(writeSecure(kStoredConfigKey, dumpJson(reply)));
    MarkFetchedOptions fetched;
    fetched.forLanguage = language;
    client->markFetched(kConfigKey, fetched);
    if (auto notifications = applyServerConfig(reply, options.waitForNotifications, language))
      co_await std::move(*notifications);
    // Cleared before the language check, because the nested refresh asks `needsFetch` again and
    // must not find this finished fetch still marked as running.
    client->fetchInProgress[kConfigKey] = false;
    if (appValues().currentLanguage != language) {
      // The user switched language meanwhile: the new one is fetched unless a fetch runs.
      RefreshConfigOptions again;
      // `maxAgeMs` and `compareModified` are left at their defaults, so the limits of the first
      // call don't hold back the fetch for the new language.
      again.waitForNotifications = options.waitForNotifications;
      again.useStoredOnError = options.useStoredOnError;
      again.explicitHost = options.explicitHost;
      again.state = options.state;
      failure = (co_await refreshServerConfig(again)).error;
    }
  } catch (...) {
    // Without this a failed fetch would stay marked as running.
    client->fetchInProgress[kConfigKey] = false;
    failure = std::current_exception();
  }
  co_return ConfigRefreshResult{failure};
}

QCoro::Task<ordered_json> fetchServerConfig(std::shared_ptr<ApiClient> client, QString host,
                                            std::optional<bool> useStoredOnError, QString state) {
  // An explicit host is used only in the form `acceptedHost` returns, and a refused one fails
  // before any request is sent. With an empty host the target stays relative.
  if (!host.isEmpty()) {
    const std::optional<QString> accepted = acceptedHost(host);
    if (!accepted) throw apiExceptionFromError(jsonAt(refusedHostReply(), "error"));
    host = *accepted;
  }
  RequestTarget target(host + QStringLiteral("/light/dispatch/v2?cmd=const&active="));
  target.appendValue(appResumed() ? QStringLiteral("true") : QStringLiteral("false"));
  // Added as a value, so an "&" or "=" in the state can't start another parameter.
  if (!state.isEmpty()) target.append(QStringLiteral("&state=")).appendValue(state);
  GetOptions options;
  options.rawReply = true;
  if (!host.isEmpty()) {
    options.absolute = true;
    options.basePrefix = host;
  }
  const ordered_json reply = co_await client->sendGet(std::move(target), options);
  if (!reply.contains("error")) {
    // A reply without "error" comes from a server that answered, so a status other than "ok" fails
    // with its reason and never falls back to the stored copy.
    if (jsonText(reply, "status") == QLatin1String("ok")) co_return ordered_json(reply);
    throw PlainError(jsonText(reply, "reason"));
  }
  if (useStoredOnError.value_or(!HostDiscovery::instance().hostsReady())) {
    const std::optional<ordered_json> stored = co_await readSecureJson(kStoredConfigKey);
    // A stored value that is missing or no object is passed over, and the request's own error is
    // raised below.
    if (stored && stored->is_object()) co_return ordered_json(*stored);
  }
  throw apiExceptionFromError(jsonAt(reply, "error"));
}

}  // namespace morvaleq
