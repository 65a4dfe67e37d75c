// The entries that the engine can start without a screen: the periodic
// background fetch, the foreground task and the push message. The first two
// set up the services, let a live UI do the configuration refresh when one
// answers on its port, else refresh it themselves, and record the run.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <memory>
#include <optional>

namespace morvaleq {

// A UI that does not answer within this time counts as absent.
inline constexpr qint64 kUiReplyDeadlineMs = 3000;
// The refresh interval a background run assumes while none is known.
inline constexpr qint64 kHeadlessIntervalMinutes = 30;

struct BackgroundFetchTask {
  QString taskId;
  bool timeout = false;
};

struct PushMessage {
  QVariantMap data;
  // None: a data-only message, which changes nothing.
  std::optional<QVariantMap> notification;
};

// Set for the rest of the process once a background run starts.
bool isHeadlessRun();
// A fresh process (tests).
void resetBackgroundRunState();

QCoro::Task<void> backgroundFetchHeadlessTask(BackgroundFetchTask task);

// What the foreground-task service calls while its task runs.
class ForegroundTaskHandler {
 public:
  virtual ~ForegroundTaskHandler() = default;
  // Each period of the service's task: a refresh.
  virtual void onRepeatEvent();
};

void foregroundTaskCallback();
// The handler that foregroundTaskCallback installed; null before.
std::shared_ptr<ForegroundTaskHandler> installedForegroundTaskHandler();
QCoro::Task<void> runForegroundRefresh();

// `kind` is "background" or "foreground"; never fails.
QCoro::Task<void> runHeadlessRefresh(QString kind, bool setInterval = true);
// Stores the run's local time under the kind's "LastRun" key and logs the run.
QCoro::Task<void> recordLastRun(QString kind, QString word);
// The UI's answer to the run's first message; ignored once the wait is over.
void handleUiPortReply(const QVariant& reply);

QCoro::Task<void> pushBackgroundHandler(PushMessage message);
// Marks the configured notification with that id as handled, so that it is
// never shown; an invalid or empty id changes nothing.
QCoro::Task<void> disableStoredNotification(QVariant id);
void finishBackgroundTask(const QString& taskId);

}  // namespace morvaleq
