/*
 * Keeps plug-ins by name, either ready made or as a factory that the first find() runs. A name is
 * in plugins_ or factories_, not in both, and once in order_; one mutex guards all three.
 */
#include "platform/engine/plugin_registry.h"

namespace morvaleq::engine {

void PluginRegistry::add(const QString& name, std::shared_ptr<Plugin> plugin) {
  std::lock_guard lock(mutex_);
  // A name registered again keeps its first place in the order.
  if (!plugins_.contains(name) && !factories_.contains(name)) order_ << name;
  factories_.remove(name);
  plugins_.insert(name, std::move(plugin));
}

void PluginRegistry::addLazy(const QString& name, Factory make) {
  std::lock_guard lock(mutex_);
  if (!plugins_.contains(name) && !factories_.contains(name)) order_ << name;
  // An instance already made is let go here, and the next lookup runs the new factory; whoever
  // holds the old one keeps it.
  plugins_.remove(name);
  factories_.insert(name, std::move(make));
}

void PluginRegistry::remove(const QString& name) {
  std::lock_guard lock(mutex_);
  plugins_.remove(name);
  factories_.remove(name);
  order_.removeAll(name);
}

void PluginRegistry::clear() {
  std::lock_guard lock(mutex_);
  plugins_.clear();
  factories_.clear();
  order_.clear();
}

bool PluginRegistry::contains(const QString& name) const {
  std::lock_guard lock(mutex_);
  return plugins_.contains(name) || factories_.contains(name);
}

QStringList PluginRegistry::names() const {
  std::lock_guard lock(mutex_);
  return order_;
}

std::shared_ptr<Plugin> PluginRegistry::find(const QString& name) const {
  Factory make;
  {
    std::lock_guard lock(mutex_);
    if (const auto made = plugins_.constFind(name); made != plugins_.cend()) return made.value();
    make = factories_.value(name);
  }
  if (!make) return nullptr;
  // Made outside the lock: a plug-in may look others up as it starts.
  std::shared_ptr<Plugin> plugin = make();
  std::lock_guard lock(mutex_);
  // Made meanwhile by another lookup, or removed or replaced meanwhile.
  if (const auto made = plugins_.constFind(name); made != plugins_.cend()) return made.value();
  // The name was removed while the factory ran: this caller still gets its plug-in, but the
  // registry does not take it back in.
  if (!factories_.contains(name)) return plugin;
  factories_.remove(name);
  plugins_.insert(name, plugin);
  return plugin;
}

}  // namespace morvaleq::engine
