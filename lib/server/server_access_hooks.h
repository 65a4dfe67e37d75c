// Server access as the layers below it reach it: the fetch cache of the
// registered ApiClient, HostDiscovery and the configuration refresh. Without a
// registered ApiClient the fetch cache behaves as if no host had been found yet.
#pragma once

#include "lib/core/server_hooks.h"

namespace morvaleq {

class ServerAccessHooks : public ServerHooks {
 public:
  bool hostsReady() const override;
  bool needsFetch(const QString& resource, const QString& language) override;
  void markFetched(const QString& resource, const QString& language) override;
  void clearFetched(const QString& resource) override;
  std::optional<qint64> fetchedAtMicros(const QString& resource, const QString& language) const override;
  void setFetchInProgress(const QString& resource, bool inProgress) override;
  void recordLastModified(const ordered_json& value, bool clearFirst) override;
  QCoro::Task<void> loadHubLists() override;
  QCoro::Task<void> refreshServerConfig(std::optional<qint64> maxAgeMs) override;
  QCoro::Task<QHash<QString, QString>> fetchTranslations(QString language) override;
  void handleApiAuthError(Localizer* localizer, std::exception_ptr error) override;
  QString currentHost() const override;
  bool currentHostInList() const override;
  QCoro::Task<void> registerDevice() override;
  QCoro::Task<void> startPeriodicHostCheck() override;
};

}  // namespace morvaleq
