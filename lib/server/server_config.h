// The server's configuration ("cmd=const" of the dispatch endpoint): fetched
// through the fetch cache, stored under "serverConfig" and applied; the last
// stored copy stands in while no host answers.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <exception>
#include <memory>
#include <optional>

#include "lib/core/json_values.h"

namespace morvaleq {

class ApiClient;

struct RefreshConfigOptions {
  // Also waits for the scheduling of the configured notifications.
  bool waitForNotifications = false;
  // Fetch only when the server announced a newer configuration.
  bool compareModified = false;
  // Whether a failed fetch falls back to the stored copy; none: while no host is ready.
  std::optional<bool> useStoredOnError;
  // Ask this host instead of the current one.
  std::optional<QString> explicitHost;
  std::optional<qint64> maxAgeMs;
  QString state;
};

// The error of the fetch or the apply; null when all went well or nothing was due.
struct ConfigRefreshResult {
  std::exception_ptr error;
};

// Fetches, stores and applies the configuration when a fetch is due, again
// for the new language when the language changed meanwhile. Never fails.
QCoro::Task<ConfigRefreshResult> refreshServerConfig(RefreshConfigOptions options = {});

// The configuration reply; fails with PlainError carrying the server's
// "reason" or with ApiException.
QCoro::Task<ordered_json> fetchServerConfig(std::shared_ptr<ApiClient> client, QString host,
                                            std::optional<bool> useStoredOnError, QString state);

}  // namespace morvaleq
