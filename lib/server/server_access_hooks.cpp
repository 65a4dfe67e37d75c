/*
 * Forwards each hook to the object that does the work: host questions go to the HostDiscovery
 * singleton, fetch bookkeeping to the registered ApiClient, and the configuration refresh to the
 * free function in server_config. The client is looked up anew on every call, so a client
 * registered later is picked up without rebuilding the hooks. Methods that need a client fall back
 * to a neutral result or do nothing when there is none.
 */
#include "lib/server/server_access_hooks.h"

#include "lib/core/service_if_ready.h"
#include "lib/server/api_client.h"
#include "lib/server/host_discovery.h"
#include "lib/server/server_config.h"

namespace morvaleq {

bool ServerAccessHooks::hostsReady() const { return HostDiscovery::instance().hostsReady(); }

QString ServerAccessHooks::currentHost() const { return HostDiscovery::instance().currentHost(); }

bool ServerAccessHooks::currentHostInList() const { return HostDiscovery::instance().currentHostInList(); }

bool ServerAccessHooks::needsFetch(const QString& resource, const QString& language) {
  const auto client = serviceIfReady<ApiClient>();
  // Without a client nothing is reported as due, so a caller doesn't start a fetch that can't run.
  if (!client) return false;
  NeedsFetchOptions options;
  options.forLanguage = language;
  return client->needsFetch(resource, options);
}

void ServerAccessHooks::markFetched(const QString& resource, const QString& language) {
  if (const auto client = serviceIfReady<ApiClient>()) {
    MarkFetchedOptions options;
    options.forLanguage = language;
    client->markFetched(resource, options);
  }
}

void ServerAccessHooks::clearFetched(const QString& resource) {
  if (const auto client = serviceIfReady<ApiClient>()) {
    MarkFetchedOptions options;
    // Clearing goes through the same `markFetched` call as marking; this flag alone makes the
    // difference, and no language is set.
    options.clearAll = true;
    client->markFetched(resource, options);
  }
}

std::optional<qint64> ServerAccessHooks::fetchedAtMicros(const QString& resource,
                                                         const QString& language) const {
  const auto client = serviceIfReady<ApiClient>();
  return client ? client->fetchTimeMicros(resource, language) : std::nullopt;
}

void ServerAccessHooks::setFetchInProgress(const QString& resource, bool inProgress) {
  if (const auto client = serviceIfReady<ApiClient>()) client->fetchInProgress[resource] = inProgress;
}

void ServerAccessHooks::recordLastModified(const ordered_json& value, bool clearFirst) {
  if (const auto client = serviceIfReady<ApiClient>()) client->recordLastModified(value, clearFirst);
}

QCoro::Task<void> ServerAccessHooks::loadHubLists() { return HostDiscovery::instance().loadHubLists(); }

QCoro::Task<void> ServerAccessHooks::refreshServerConfig(std::optional<qint64> maxAgeMs) {
  RefreshConfigOptions options;
  options.maxAgeMs = maxAgeMs;
  // The namespace is needed: the bare name would find this method instead of the free function.
  // The returned error is dropped, so a caller can't tell a failed refresh from one that wasn't
  // due.
  co_await morvaleq::refreshServerConfig(options);
}

QCoro::Task<void> ServerAccessHooks::startPeriodicHostCheck() {
  co_await HostDiscovery::instance().startPeriodicHostCheck();
}

QCoro::Task<void> ServerAccessHooks::registerDevice() {
  // The shared pointer lives in the coroutine's frame and keeps the client alive while the
  // registration is suspended.
  const auto client = serviceIfReady<ApiClient>();
  if (!client) co_return;
  co_await client->registerDevice();
}

void ServerAccessHooks::handleApiAuthError(Localizer* localizer, std::exception_ptr error) {
  // A static call, so it works without a registered client.
  ApiClient::handleApiAuthError(localizer, std::move(error));
}

QCoro::Task<QHash<QString, QString>> ServerAccessHooks::fetchTranslations(QString language) {
  const auto client = serviceIfReady<ApiClient>();
  if (!client) co_return QHash<QString, QString>();
  co_return co_await client->fetchTranslations(language);
}

}  // namespace morvaleq
