// What the shell calls of server access: the fetch cache, the host state, the
// configuration refresh, the hub lists, the server's translations and the
// shared auth-error handler. The defaults are the real ones (the fetch cache
// of the registered ApiClient, HostDiscovery, the configuration refresh);
// tests install fakes. Without a registered ApiClient the fetch cache behaves
// as if no host had been found yet.
#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <exception>
#include <memory>
#include <optional>

#include "lib/shell/json_values.h"

namespace morvaleq {

class Localizer;

class ServerHooks {
 public:
  virtual ~ServerHooks() = default;

  // A usable host was found.
  virtual bool hostsReady() const;

  // The fetch cache: whether `resource` is due for `language`, and the record
  // of its fetches (times in microseconds since the epoch).
  virtual bool needsFetch(const QString& resource, const QString& language);
  virtual void markFetched(const QString& resource, const QString& language);
  // Drops the recorded fetch of `resource` for every language.
  virtual void clearFetched(const QString& resource);
  virtual std::optional<qint64> fetchedAtMicros(const QString& resource, const QString& language) const;
  virtual void setFetchInProgress(const QString& resource, bool inProgress);
  // The server's "last_modified" times of a configuration reply.
  virtual void recordLastModified(const ordered_json& value, bool clearFirst);

  virtual QCoro::Task<void> loadHubLists();
  // Fetches and applies the configuration when it is older than `maxAgeMs`
  // (always without one); never fails.
  virtual QCoro::Task<void> refreshServerConfig(std::optional<qint64> maxAgeMs);
  // The server's translations for one language: key -> text.
  virtual QCoro::Task<QHash<QString, QString>> fetchTranslations(QString language);
  // Signs the user out on an "invalid token" or "invalid user" failure; ignores the rest.
  virtual void handleApiAuthError(Localizer* localizer, std::exception_ptr error);

  // The host that requests go to ("https://host[:port]"); empty before one is chosen.
  virtual QString currentHost() const;
  // Whether the current host is one of the current host list.
  virtual bool currentHostInList() const;
  // Tests the hosts again (with the progress dialog) and reloads after a
  // usable host with the given kind ("host_get" by default, or "brain_reset").
  virtual QCoro::Task<void> recheckHosts(QString reloadKind) { co_return; }
};

ServerHooks& serverHooks();
// nullptr restores the real behaviour.
void setServerHooks(std::shared_ptr<ServerHooks> hooks);

}  // namespace morvaleq
