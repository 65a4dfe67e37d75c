// The key-value preference store of the app: an in-memory copy of the
// platform's preferences, read synchronously and written through.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <optional>

#include "platform/plugins/preferences.h"

namespace morvaleq {

class Preferences {
 public:
  explicit Preferences(std::shared_ptr<plugins::PreferencesPlugin> backend);

  // Opens the platform's store (from the plug-in registry) and loads it.
  static QCoro::Task<std::shared_ptr<Preferences>> open();

  // Clears the in-memory copy and fills it again from the platform store.
  QCoro::Task<void> reload();

  QVariant get(const QString& key) const;
  std::optional<QString> getString(const QString& key) const;
  std::optional<bool> getBool(const QString& key) const;
  std::optional<qint64> getInt(const QString& key) const;
  std::optional<double> getDouble(const QString& key) const;
  std::optional<QStringList> getStringList(const QString& key) const;
  bool containsKey(const QString& key) const;
  QStringList getKeys() const;

  // Each write changes the copy at once and completes with whether the
  // platform store took it.
  QCoro::Task<bool> setString(const QString& key, const QString& value);
  QCoro::Task<bool> setBool(const QString& key, bool value);
  QCoro::Task<bool> setInt(const QString& key, qint64 value);
  QCoro::Task<bool> setDouble(const QString& key, double value);
  QCoro::Task<bool> setStringList(const QString& key, const QStringList& value);
  QCoro::Task<bool> remove(const QString& key);
  QCoro::Task<bool> clear();

 private:
  QCoro::Task<bool> put(QString key, QVariant value);

  std::shared_ptr<plugins::PreferencesPlugin> backend_;
  QVariantMap values_;
};

}  // namespace morvaleq
