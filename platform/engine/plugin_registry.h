// The registry where the host registers the platform plug-ins by name and
// where the app code looks them up.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/engine/method_channel.h"

namespace morvaleq::engine {

// Base of every platform plug-in. Each interface names itself with a static
// `kName`, the name it is registered under.
class Plugin {
 public:
  virtual ~Plugin() = default;
};

class PluginRegistry {
 public:
  using Factory = std::function<std::shared_ptr<Plugin>()>;

  void add(const QString& name, std::shared_ptr<Plugin> plugin);
  // A plug-in made at its first lookup, on the thread of that lookup, so that
  // a start does not set up what nothing has asked for yet (a bus
  // connection, a network manager). Registered and named like any other.
  void addLazy(const QString& name, Factory make);
  void remove(const QString& name);
  void clear();
  bool contains(const QString& name) const;
  QStringList names() const;  // in registration order

  std::shared_ptr<Plugin> find(const QString& name) const;

  // The plug-in registered under T::kName; raises MissingPluginException when
  // there is none or it is not a T.
  template <typename T>
  std::shared_ptr<T> get() const {
    auto plugin = std::dynamic_pointer_cast<T>(find(QString::fromLatin1(T::kName)));
    if (!plugin) throw MissingPluginException(QString::fromLatin1(T::kName), QStringLiteral("lookup"));
    return plugin;
  }

  template <typename T>
  std::shared_ptr<T> tryGet() const {
    return std::dynamic_pointer_cast<T>(find(QString::fromLatin1(T::kName)));
  }

 private:
  mutable std::mutex mutex_;
  mutable QHash<QString, std::shared_ptr<Plugin>> plugins_;
  mutable QHash<QString, Factory> factories_;
  QStringList order_;
};

// What a plug-in gets at registration: its name, the messenger for its
// channels, and the registry to publish itself in.
class PluginRegistrar {
 public:
  PluginRegistrar(QString name, BinaryMessenger* messenger, PluginRegistry* registry)
      : name_(std::move(name)), messenger_(messenger), registry_(registry) {}
  const QString& name() const { return name_; }
  BinaryMessenger* messenger() const { return messenger_; }
  void publish(std::shared_ptr<Plugin> plugin) const { registry_->add(name_, std::move(plugin)); }
  void publishLazy(PluginRegistry::Factory make) const { registry_->addLazy(name_, std::move(make)); }

 private:
  QString name_;
  BinaryMessenger* messenger_;
  PluginRegistry* registry_;
};

}  // namespace morvaleq::engine
