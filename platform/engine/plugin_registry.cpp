#include "platform/engine/plugin_registry.h"

namespace morvaleq::engine {

void PluginRegistry::add(const QString& name, std::shared_ptr<Plugin> plugin) {
  std::lock_guard lock(mutex_);
  if (!plugins_.contains(name)) order_ << name;
  plugins_.insert(name, std::move(plugin));
}

void PluginRegistry::remove(const QString& name) {
  std::lock_guard lock(mutex_);
  plugins_.remove(name);
  order_.removeAll(name);
}

void PluginRegistry::clear() {
  std::lock_guard lock(mutex_);
  plugins_.clear();
  order_.clear();
}

bool PluginRegistry::contains(const QString& name) const {
  std::lock_guard lock(mutex_);
  return plugins_.contains(name);
}

QStringList PluginRegistry::names() const {
  std::lock_guard lock(mutex_);
  return order_;
}

std::shared_ptr<Plugin> PluginRegistry::find(const QString& name) const {
  std::lock_guard lock(mutex_);
  return plugins_.value(name);
}

}  // namespace morvaleq::engine
