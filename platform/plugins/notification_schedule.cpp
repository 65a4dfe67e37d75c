/*
 * Turns the map of waiting notifications into a JSON object with one "pending" array, and back.
 * Both directions work on the whole file, so a caller that changes one entry has to load the map,
 * alter it and save all of it. Nothing is held between calls except the path. Neither a failed
 * read nor a failed write throws here for the outcomes it tests: load logs and answers an empty
 * map, save logs and answers false.
 */
#include "platform/plugins/notification_schedule.h"

#include <nlohmann/json.hpp>

#include "platform/core/platform_log.h"
#include "platform/core/set_aside_file.h"
#include "platform/core/whole_file.h"

namespace morvaleq::plugins {

using ordered_json = nlohmann::ordered_json;

namespace {

// An absent key, a null and a value of another type all give nullopt, so a title that save wrote
// as null comes back as no title.
std::optional<QString> optionalText(const ordered_json& entry, const char* key) {
  const auto it = entry.find(key);
  if (it == entry.end() || !it->is_string()) return std::nullopt;
  return QString::fromStdString(it->get<std::string>());
}

ordered_json optionalJson(const std::optional<QString>& text) {
  return text ? ordered_json(text->toStdString()) : ordered_json();
}

}  // namespace

NotificationSchedule::NotificationSchedule(QString path) : path_(std::move(path)) {}

QMap<qint64, PendingNotification> NotificationSchedule::load() const {
  QMap<qint64, PendingNotification> pending;
  const WholeFileRead read = readWholeFile(path_, kMaxFileBytes);
  if (read.outcome == WholeFileRead::Outcome::Absent) return pending;
  // Here the path is left as it is; only content that was read but has the wrong shape is set
  // aside below.
  if (read.outcome == WholeFileRead::Outcome::NotAFile || read.outcome == WholeFileRead::Outcome::Failed) {
    platformLog(QStringLiteral("The notification schedule cannot be opened: ") + read.problem);
    return pending;
  }
  const ordered_json parsed = parseReadJson(read);
  // Using end() for a non-object lets the next test cover a wrong root and a missing "pending"
  // alike.
  const auto list = parsed.is_object() ? parsed.find("pending") : parsed.end();
  if (list == parsed.end() || !list->is_array()) {
    setAsideUnreadableFile(path_, QStringLiteral("notification schedule"), read.problem);
    return pending;
  }
  for (const ordered_json& entry : *list) {
    if (!entry.is_object()) continue;
    const auto id = entry.find("id");
    const auto due = entry.find("due");
    if (id == entry.end() || !id->is_number_integer() || due == entry.end() || !due->is_number_integer())
      continue;
    PendingNotification notification;
    notification.id = id->get<qint64>();
    notification.dueMs = due->get<qint64>();
    notification.title = optionalText(entry, "title");
    notification.body = optionalText(entry, "body");
    notification.payload = optionalText(entry, "payload").value_or(QString());
    // When two entries share an id, the later one in the file wins, as insert replaces the
    // earlier.
    pending.insert(notification.id, notification);
  }
  return pending;
}

bool NotificationSchedule::save(const QMap<qint64, PendingNotification>& pending) const {
  ordered_json list = ordered_json::array();
  for (const PendingNotification& notification : pending) {
    list.push_back({{"id", notification.id},
                    {"due", notification.dueMs},
                    {"title", optionalJson(notification.title)},
                    {"body", optionalJson(notification.body)},
                    {"payload", notification.payload.toStdString()}});
  }
  // The replace handler writes U+FFFD for invalid UTF-8, where the default one would throw and
  // lose the whole save. The indent of -1 keeps the text on one line.
  const std::string text =
      ordered_json{{"pending", std::move(list)}}.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  const auto failure = writeWholeFile(path_, QByteArray::fromStdString(text));
  if (!failure) return true;
  platformLog(QStringLiteral("The notification schedule cannot be written: ") + failure->reason);
  return false;
}

}  // namespace morvaleq::plugins
