/*
 * Answers reads from a map in memory and passes writes on to the platform plug-in. open() loads
 * the map before handing out the store, so getters need no waiting. A write changes the map first
 * and then waits for the plug-in; if that fails, the failure is logged, the result is false and
 * the map keeps the change until a reload.
 */
#include "lib/core/preferences.h"

#include "lib/core/log.h"
#include "platform/engine/engine.h"

namespace morvaleq {

Preferences::Preferences(std::shared_ptr<plugins::PreferencesPlugin> backend)
    : backend_(std::move(backend)) {}

QCoro::Task<std::shared_ptr<Preferences>> Preferences::open() {
  auto* engine = engine::Engine::instance();
  if (!engine) throw std::runtime_error("no engine to take the preference store from");
  auto store = std::make_shared<Preferences>(engine->plugins().get<plugins::PreferencesPlugin>());
  co_await store->reload();
  co_return store;
}

QCoro::Task<void> Preferences::reload() {
  // Fetches into a local first: readers see the old values while this waits, and a failed fetch
  // leaves them in place.
  QVariantMap fresh = co_await backend_->getAll();
  values_ = std::move(fresh);
}

QVariant Preferences::get(const QString& key) const { return values_.value(key); }

std::optional<QString> Preferences::getString(const QString& key) const {
  auto it = values_.find(key);
  // The stored type must match exactly, because QVariant would otherwise convert: a stored integer
  // 5 gives nothing here, not "5". A missing key gives the same result, and containsKey tells the
  // two apart.
  if (it == values_.end() || it->typeId() != QMetaType::QString) return std::nullopt;
  return it->toString();
}

std::optional<bool> Preferences::getBool(const QString& key) const {
  auto it = values_.find(key);
  if (it == values_.end() || it->typeId() != QMetaType::Bool) return std::nullopt;
  return it->toBool();
}

std::optional<qint64> Preferences::getInt(const QString& key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  // Accepts integers of either width and sign, but no doubles or numeric strings: a stored 3.0
  // gives nothing.
  switch (it->typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
      return it->toLongLong();
    default:
      return std::nullopt;
  }
}

std::optional<double> Preferences::getDouble(const QString& key) const {
  auto it = values_.find(key);
  if (it == values_.end() || it->typeId() != QMetaType::Double) return std::nullopt;
  return it->toDouble();
}

std::optional<QStringList> Preferences::getStringList(const QString& key) const {
  auto it = values_.find(key);
  if (it == values_.end() || it->typeId() != QMetaType::QStringList) return std::nullopt;
  return it->toStringList();
}

bool Preferences::containsKey(const QString& key) const { return values_.contains(key); }

QStringList Preferences::getKeys() const { return values_.keys(); }

// Takes key and value by value, so that the coroutine owns them after the caller's arguments are
// gone. The map changes before the first wait, so a getter called right after a setter already
// sees the new value.
QCoro::Task<bool> Preferences::put(QString key, QVariant value) {
  values_.insert(key, value);
  try {
    co_await backend_->setValue(key, value);
    co_return true;
  } catch (const std::exception& e) {
    writeLog(QStringLiteral("Preference %1 not saved: %2").arg(key, QString::fromUtf8(e.what())));
    co_return false;
  }
}

QCoro::Task<bool> Preferences::setString(const QString& key, const QString& value) { return put(key, value); }
QCoro::Task<bool> Preferences::setBool(const QString& key, bool value) { return put(key, value); }
// Stored as LongLong, one of the types that getInt accepts.
QCoro::Task<bool> Preferences::setInt(const QString& key, qint64 value) { return put(key, qlonglong(value)); }
QCoro::Task<bool> Preferences::setDouble(const QString& key, double value) { return put(key, value); }
QCoro::Task<bool> Preferences::setStringList(const QString& key, const QStringList& value) {
  return put(key, value);
}

QCoro::Task<bool> Preferences::remove(const QString& key) {
  values_.remove(key);
  try {
    co_await backend_->remove(key);
    co_return true;
  } catch (const std::exception& e) {
    writeLog(QStringLiteral("Preference %1 not removed: %2").arg(key, QString::fromUtf8(e.what())));
    co_return false;
  }
}

QCoro::Task<bool> Preferences::clear() {
  values_.clear();
  try {
    co_await backend_->clear();
    co_return true;
  } catch (const std::exception& e) {
    writeLog(QStringLiteral("Preferences not cleared: %1").arg(QString::fromUtf8(e.what())));
    co_return false;
  }
}

}  // namespace morvaleq
