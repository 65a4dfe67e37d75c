#include "lib/main/entry_points.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <cstring>

#include "lib/app/background_runs.h"
#include "lib/app/hook_installation.h"
#include "lib/app/startup.h"
#include "platform/core/async.h"
#include "platform/core/bounded_json.h"

namespace {

using namespace morvaleq;

// The arguments of an entry; an empty object for none, for a text that is no
// JSON object or for one nested deeper than the app reads.
QVariantMap entryArguments(const char* json) {
  // Qt's reader alone would take 1024 levels; a text from outside gets the app's limit.
  if (!json || !jsonNestingError(json).empty()) return {};
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json));
  return document.isObject() ? document.object().toVariantMap() : QVariantMap();
}

// A run without a screen sets up the same frame as `main` before its work.
void prepareRun() {
  installAppHooks();
  setUnhandledErrorHandler(&reportZoneError);
}

void mainEntry(const char*) { appMain(); }

void backgroundFetchEntry(const char* json) {
  const QVariantMap arguments = entryArguments(json);
  prepareRun();
  spawn(backgroundFetchHeadlessTask(BackgroundFetchTask{arguments.value(QStringLiteral("taskId")).toString(),
                                                        arguments.value(QStringLiteral("timeout")).toBool()}));
}

void foregroundTaskEntry(const char*) {
  prepareRun();
  foregroundTaskCallback();
}

void pushMessageEntry(const char* json) {
  const QVariantMap arguments = entryArguments(json);
  PushMessage message;
  message.data = arguments.value(QStringLiteral("data")).toMap();
  if (const QVariant notification = arguments.value(QStringLiteral("notification"));
      notification.typeId() == QMetaType::QVariantMap)
    message.notification = notification.toMap();
  prepareRun();
  spawn(pushBackgroundHandler(std::move(message)));
}

struct NamedEntry {
  const char* name;
  MorvaleqEntryPoint entry;
};

constexpr NamedEntry kEntries[] = {
    {"main", &mainEntry},
    {"backgroundFetchHeadlessTask", &backgroundFetchEntry},
    {"foregroundTaskCallback", &foregroundTaskEntry},
    {"pushBackgroundHandler", &pushMessageEntry},
};

}  // namespace

extern "C" MorvaleqEntryPoint morvaleqLookupEntryPoint(const char* name) {
  if (!name) return nullptr;
  for (const NamedEntry& entry : kEntries)
    if (std::strcmp(name, entry.name) == 0) return entry.entry;
  return nullptr;
}
