// The service locator: the app's infrastructure services, registered by type
// during start-up and looked up by type.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <stdexcept>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/core/async.h"

namespace morvaleq {

class ServiceLocatorError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

class ServiceLocator {
 public:
  static ServiceLocator& instance();

  // When set, registering a type again replaces the earlier registration;
  // otherwise it is an error.
  void setAllowReassignment(bool allow) { allowReassignment_ = allow; }
  bool allowReassignment() const { return allowReassignment_; }

  template <typename T>
  void registerSingleton(std::shared_ptr<T> instance) {
    auto entry = makeEntry<T>();
    entry->instance = std::move(instance);
    markReady(*entry);
    store<T>(std::move(entry));
  }

  // Created on first lookup.
  template <typename T>
  void registerLazySingleton(std::function<std::shared_ptr<T>()> factory) {
    auto entry = makeEntry<T>();
    entry->lazyFactory = [factory = std::move(factory)]() -> std::shared_ptr<void> { return factory(); };
    markReady(*entry);
    store<T>(std::move(entry));
  }

  // The factory starts once every dependency is ready (at once without any);
  // the instance is ready when the factory completes.
  template <typename T>
  void registerSingletonAsync(std::function<QCoro::Task<std::shared_ptr<T>>()> factory,
                              std::vector<std::type_index> dependsOn = {}) {
    auto entry = makeEntry<T>();
    store<T>(entry);
    auto erased = [factory = std::move(factory)]() -> QCoro::Task<std::shared_ptr<void>> {
      co_return std::static_pointer_cast<void>(co_await factory());
    };
    startAsync(entry, std::move(erased), std::move(dependsOn));
  }

  // A synchronous factory that runs once its dependencies are ready.
  template <typename T>
  void registerSingletonWithDependencies(std::function<std::shared_ptr<T>()> factory,
                                         std::vector<std::type_index> dependsOn) {
    registerSingletonAsync<T>(
        [factory = std::move(factory)]() -> QCoro::Task<std::shared_ptr<T>> { co_return factory(); },
        std::move(dependsOn));
  }

  template <typename T>
  bool isRegistered() const {
    return entries_.count(std::type_index(typeid(T))) > 0;
  }

  // The instance; raises ServiceLocatorError when the type is not registered
  // or not ready yet.
  template <typename T>
  std::shared_ptr<T> get() const {
    return std::static_pointer_cast<T>(getErased(std::type_index(typeid(T)), typeid(T).name()));
  }

  template <typename T>
  QCoro::Task<std::shared_ptr<T>> getAsync() {
    co_await isReady(std::type_index(typeid(T)));
    co_return get<T>();
  }

  // Completes when the type is ready; raises its factory's failure.
  QCoro::Task<void> isReady(std::type_index type);
  bool isReadySync(std::type_index type) const;

  // Completes when every registered service is ready; a factory that failed
  // makes it fail, after all the others have finished.
  QCoro::Task<void> allReady();

  template <typename T>
  void unregister() {
    entries_.erase(std::type_index(typeid(T)));
  }

  void reset();

 private:
  struct Entry {
    std::string typeName;
    std::shared_ptr<void> instance;
    std::function<std::shared_ptr<void>()> lazyFactory;
    bool ready = false;
    std::exception_ptr error;
    Completer<> readiness;
  };

  template <typename T>
  std::shared_ptr<Entry> makeEntry() {
    auto entry = std::make_shared<Entry>();
    entry->typeName = typeid(T).name();
    return entry;
  }

  template <typename T>
  void store(std::shared_ptr<Entry> entry) {
    const std::type_index type(typeid(T));
    if (!allowReassignment_ && entries_.count(type))
      throw ServiceLocatorError(std::string("type ") + typeid(T).name() + " is already registered");
    entries_[type] = std::move(entry);
  }

  static void markReady(Entry& entry);
  void startAsync(std::shared_ptr<Entry> entry, std::function<QCoro::Task<std::shared_ptr<void>>()> factory,
                  std::vector<std::type_index> dependsOn);
  std::shared_ptr<void> getErased(std::type_index type, const char* name) const;

  bool allowReassignment_ = false;
  std::unordered_map<std::type_index, std::shared_ptr<Entry>> entries_;
};

inline ServiceLocator& serviceLocator() { return ServiceLocator::instance(); }

}  // namespace morvaleq
