/*
 * Keeps preferences in a JSON file and reads it anew for each call. The changing calls load the
 * full map, alter it and save it whole under mutex_, which load and save expect to be held
 * already. A load has to precede each save, because it refreshes kept_ and may set inMemoryOnly_,
 * and save relies on both. Once that flag is set, load and save use memory_ alone for the rest of
 * the object's life.
 */
#include "platform/plugins/preferences.h"

#include <QStandardPaths>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/core/json_variant.h"
#include "platform/core/platform_log.h"
#include "platform/core/set_aside_file.h"
#include "platform/core/whole_file.h"

namespace morvaleq::plugins {

using ordered_json = nlohmann::ordered_json;

namespace {

// Gives nullopt for shapes outside the typed set, which load then keeps as raw JSON. 3 becomes a
// qlonglong and 3.0 a double; an empty array is an empty QStringList, while ["a", 1] gives
// nullopt.
std::optional<QVariant> fromJson(const ordered_json& value) {
  if (value.is_boolean()) return QVariant(value.get<bool>());
  if (value.is_number_integer()) return QVariant(qlonglong(value.get<qint64>()));
  if (value.is_number_float()) return QVariant(value.get<double>());
  if (value.is_string()) return QVariant(QString::fromStdString(value.get<std::string>()));
  if (value.is_array()) {
    QStringList list;
    for (const auto& item : value) {
      if (!item.is_string()) return std::nullopt;
      list << QString::fromStdString(item.get<std::string>());
    }
    return QVariant(list);
  }
  return std::nullopt;
}

}  // namespace

JsonFilePreferences::JsonFilePreferences(QString filePath) : path_(std::move(filePath)) {}

QString JsonFilePreferences::defaultPath() {
  QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  return base + QStringLiteral("/Morvaleq/preferences.json");
}

QString JsonFilePreferences::setAsidePath() const { return setAside_; }

QVariantMap JsonFilePreferences::load() {
  if (inMemoryOnly_) return memory_;
  QVariantMap values;
  // Cleared before the early returns, so that entries of an earlier read cannot outlive the file
  // they came from.
  kept_.clear();
  const WholeFileRead read = readWholeFile(path_);
  if (read.outcome == WholeFileRead::Outcome::Absent) return values;
  if (read.outcome == WholeFileRead::Outcome::NotAFile || read.outcome == WholeFileRead::Outcome::Failed) {
    // Whatever is there stays untouched; the session runs from defaults.
    platformLog(
        QStringLiteral(
            "The preferences file %1 cannot be read (%2); starting from defaults, kept in memory only")
            .arg(path_, read.problem));
    inMemoryOnly_ = true;
    return memory_;
  }
  auto parsed = parseReadJson(read);
  if (parsed.is_discarded() || !parsed.is_object()) {
    // Keep the unreadable file for inspection and start from defaults.
    if (QString aside = setAsideUnreadableFile(path_, QStringLiteral("preferences file"), read.problem);
        !aside.isEmpty())
      setAside_ = aside;
    return values;
  }
  for (auto it = parsed.begin(); it != parsed.end(); ++it) {
    const QString key = QString::fromStdString(it.key());
    if (auto value = fromJson(it.value())) {
      values.insert(key, *value);
    } else {
      values.insert(key, jsonToVariant(it.value()));
      // The caller sees the converted value, while the original JSON waits here for save.
      kept_[key] = it.value();
    }
  }
  return values;
}

void JsonFilePreferences::save(const QVariantMap& values) {
  if (inMemoryOnly_) {
    memory_ = values;
    return;
  }
  ordered_json out = ordered_json::object();
  for (auto it = values.begin(); it != values.end(); ++it) {
    const auto kept = kept_.find(it.key());
    // Comparing through the same conversion shows whether the caller left the entry alone. If so,
    // the original JSON is written, which keeps its member order: {"b":1,"a":2} would come back
    // from a QVariantMap sorted by key.
    const bool unchanged = kept != kept_.end() && jsonToVariant(kept->second) == it.value();
    out[it.key().toStdString()] = unchanged ? kept->second : variantToJson(it.value());
  }
  const std::string text = out.dump(2);
  if (const auto failure = writeWholeFile(path_, QByteArray::fromStdString(text)))
    throw std::runtime_error(
        QStringLiteral("cannot write the preferences file %1: %2").arg(path_, failure->reason).toStdString());
}

QCoro::Task<QVariantMap> JsonFilePreferences::getAll() {
  std::lock_guard lock(mutex_);
  co_return load();
}

QCoro::Task<void> JsonFilePreferences::setValue(QString key, QVariant value) {
  // Nothing suspends while the lock is held, so the thread that took the mutex also releases it. A
  // co_await added below would break that.
  std::lock_guard lock(mutex_);
  auto values = load();
  values.insert(key, value);
  // If the write fails, the exception reaches whoever awaits the task.
  save(values);
  co_return;
}

QCoro::Task<void> JsonFilePreferences::remove(QString key) {
  std::lock_guard lock(mutex_);
  auto values = load();
  // An absent key removes nothing, and the file is then not rewritten.
  if (values.remove(key)) save(values);
  co_return;
}

QCoro::Task<void> JsonFilePreferences::clear() {
  std::lock_guard lock(mutex_);
  load();  // finds out first whether the path may be written at all
  // Entries in kept_ go too, since save walks only the map it is given.
  save({});
  co_return;
}

}  // namespace morvaleq::plugins
