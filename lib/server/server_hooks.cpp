/*
 * Implements the hooks through which other code reaches server access, along with the accessors
 * for the shared instance kept in a HookSlot. Host questions go to the HostDiscovery singleton,
 * while cache and translation calls look up the registered ApiClient each time and do without it
 * when there is none. The configuration refresh hands over to the free function of the same name.
 */
#include "lib/server/server_hooks.h"

#include "lib/server/api_client.h"
#include "lib/server/host_discovery.h"
#include "lib/server/server_config.h"
#include "lib/shell/hook_slot.h"
#include "lib/shell/service_if_ready.h"

namespace morvaleq {

ServerHooks& serverHooks() { return HookSlot<ServerHooks>::get(); }
// Takes shared ownership of the hooks; callers of `serverHooks` get only a reference, not a share.
void setServerHooks(std::shared_ptr<ServerHooks> hooks) { HookSlot<ServerHooks>::set(std::move(hooks)); }

bool ServerHooks::hostsReady() const { return HostDiscovery::instance().hostsReady(); }

QString ServerHooks::currentHost() const { return HostDiscovery::instance().currentHost(); }

bool ServerHooks::currentHostInList() const { return HostDiscovery::instance().currentHostInList(); }

bool ServerHooks::needsFetch(const QString& resource, const QString& language) {
  const auto client = serviceIfReady<ApiClient>();
  // "Not due" is the answer without a client, since no fetch could be made.
  if (!client) return false;
  NeedsFetchOptions options;
  options.forLanguage = language;
  return client->needsFetch(resource, options);
}

void ServerHooks::markFetched(const QString& resource, const QString& language) {
  if (const auto client = serviceIfReady<ApiClient>()) {
    MarkFetchedOptions options;
    options.forLanguage = language;
    client->markFetched(resource, options);
  }
}

void ServerHooks::clearFetched(const QString& resource) {
  if (const auto client = serviceIfReady<ApiClient>()) {
    MarkFetchedOptions options;
    // Turns the marking call into a clearing one, with no language given.
    options.clearAll = true;
    client->markFetched(resource, options);
  }
}

std::optional<qint64> ServerHooks::fetchedAtMicros(const QString& resource, const QString& language) const {
  const auto client = serviceIfReady<ApiClient>();
  // No client and no known time look the same to the caller: an empty optional.
  return client ? client->fetchTimeMicros(resource, language) : std::nullopt;
}

void ServerHooks::setFetchInProgress(const QString& resource, bool inProgress) {
  if (const auto client = serviceIfReady<ApiClient>()) client->fetchInProgress[resource] = inProgress;
}

void ServerHooks::recordLastModified(const ordered_json& value, bool clearFirst) {
  if (const auto client = serviceIfReady<ApiClient>()) client->recordLastModified(value, clearFirst);
}

QCoro::Task<void> ServerHooks::loadHubLists() { return HostDiscovery::instance().loadHubLists(); }

QCoro::Task<void> ServerHooks::refreshServerConfig(std::optional<qint64> maxAgeMs) {
  RefreshConfigOptions options;
  options.maxAgeMs = maxAgeMs;
  // Qualified so that the free function is called and not this method again. Its result, which
  // carries any error, is not passed on.
  co_await morvaleq::refreshServerConfig(options);
}

void ServerHooks::handleApiAuthError(Localizer* localizer, std::exception_ptr error) {
  ApiClient::handleApiAuthError(localizer, std::move(error));
}

QCoro::Task<QHash<QString, QString>> ServerHooks::fetchTranslations(QString language) {
  // Held across the wait below, so the client outlives the request even if it is unregistered
  // meanwhile. Without one the result is an empty table, not an error.
  const auto client = serviceIfReady<ApiClient>();
  if (!client) co_return QHash<QString, QString>();
  co_return co_await client->fetchTranslations(language);
}

}  // namespace morvaleq
