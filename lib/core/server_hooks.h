// What the app's ground, the shared views and the pages ask of server access:
// the fetch cache, the host state, the configuration refresh, the hub lists,
// the server's translations, the shared auth-error handler and the host
// re-checks. Server access provides the implementation and lib/app installs
// it at start-up; until then nothing is due, no host is known and nothing is
// sent. Tests install fakes.
#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <exception>
#include <memory>
#include <optional>

#include "lib/core/json_values.h"

namespace morvaleq {

class Localizer;
struct ScreenContext;

class ServerHooks {
 public:
  virtual ~ServerHooks() = default;

  // A usable host was found.
  virtual bool hostsReady() const { return false; }

  // The fetch cache: whether `resource` is due for `language`, and the record
  // of its fetches (times in microseconds since the epoch).
  virtual bool needsFetch(const QString& resource, const QString& language) { return false; }
  virtual void markFetched(const QString& resource, const QString& language) {}
  // Drops the recorded fetch of `resource` for every language.
  virtual void clearFetched(const QString& resource) {}
  virtual std::optional<qint64> fetchedAtMicros(const QString& resource, const QString& language) const {
    return std::nullopt;
  }
  virtual void setFetchInProgress(const QString& resource, bool inProgress) {}
  // The server's "last_modified" times of a configuration reply.
  virtual void recordLastModified(const ordered_json& value, bool clearFirst) {}

  virtual QCoro::Task<void> loadHubLists() { co_return; }
  // Fetches and applies the configuration when it is older than `maxAgeMs`
  // (always without one); never fails.
  virtual QCoro::Task<void> refreshServerConfig(std::optional<qint64> maxAgeMs) { co_return; }
  // The server's translations for one language: key -> text.
  virtual QCoro::Task<QHash<QString, QString>> fetchTranslations(QString language) { co_return {}; }
  // Signs the user out on an "invalid token" or "invalid user" failure; ignores the rest.
  virtual void handleApiAuthError(Localizer* localizer, std::exception_ptr error) {}

  // The host that requests go to ("https://host[:port]"); empty before one is chosen.
  virtual QString currentHost() const { return {}; }
  // Whether the current host is one of the current host list.
  virtual bool currentHostInList() const { return false; }
  // Tests the hosts again (with the progress dialog) and reloads after a
  // usable host with the given kind ("host_get" by default, or "brain_reset").
  virtual QCoro::Task<void> recheckHosts(QString reloadKind) { co_return; }
  // The same without the progress dialog and the report of failed hosts.
  virtual QCoro::Task<void> recheckHostsSilently() { co_return; }
  // The foreground host check: a host search unless one ran within the
  // configured period.
  virtual QCoro::Task<void> startPeriodicHostCheck() { co_return; }
  // Registers this device with the server; the reply is not looked at and
  // nothing fails to the caller.
  virtual QCoro::Task<void> registerDevice() { co_return; }
  // The unreachable-hosts dialog with the failure summary of a host search;
  // shows nothing for an empty summary.
  virtual QCoro::Task<void> showHostsUnreachableDialog(ScreenContext* context, QList<ordered_json> summary) {
    co_return;
  }
};

ServerHooks& serverHooks();
// nullptr restores the do-nothing behaviour.
void setServerHooks(std::shared_ptr<ServerHooks> hooks);

}  // namespace morvaleq
