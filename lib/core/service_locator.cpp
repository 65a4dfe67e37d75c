/*
 * Keeps a shared entry for each registered type and tracks when it becomes usable. An asynchronous
 * registration waits for its dependencies, runs its factory and puts either the instance or the
 * exception in the entry. Waiters hang on the entry's completer, while a direct lookup reads its
 * fields and throws if it has failed or is not ready.
 */
#include "lib/core/service_locator.h"

namespace morvaleq {

ServiceLocator& ServiceLocator::instance() {
  static ServiceLocator locator;
  return locator;
}

void ServiceLocator::markReady(Entry& entry) {
  // Set before completing, so that a waiter resumed by the completion already passes the readiness
  // test in getErased.
  entry.ready = true;
  entry.readiness.complete();
}

namespace {
// Everything is taken by value because the coroutine outlives the call that starts it; `self`
// keeps the entry alive. A failed dependency ends in the same catch as a failed factory.
QCoro::Task<void> runFactory(std::shared_ptr<void> self,
                             std::function<QCoro::Task<std::shared_ptr<void>>()> factory,
                             std::vector<QCoro::Task<void>> dependencies,
                             std::function<void(std::shared_ptr<void>, std::exception_ptr)> finish) {
  try {
    co_await whenAll(std::move(dependencies));
    auto instance = co_await factory();
    finish(std::move(instance), nullptr);
  } catch (...) {
    finish(nullptr, std::current_exception());
  }
}
}  // namespace

void ServiceLocator::startAsync(std::shared_ptr<Entry> entry,
                                std::function<QCoro::Task<std::shared_ptr<void>>()> factory,
                                std::vector<std::type_index> dependsOn) {
  std::vector<QCoro::Task<void>> dependencies;
  // An unregistered dependency does not throw here: isReady is a coroutine, so its exception stays
  // in the task until that is awaited.
  for (const auto& type : dependsOn) dependencies.push_back(isReady(type));
  auto finish = [entry](std::shared_ptr<void> instance, std::exception_ptr error) {
    if (error) {
      entry->error = error;
      entry->readiness.fail(error);
      return;
    }
    entry->instance = std::move(instance);
    markReady(*entry);
  };
  // The failure is kept in the entry and raised to whoever waits for it.
  runFactory(entry, std::move(factory), std::move(dependencies), std::move(finish));
}

QCoro::Task<void> ServiceLocator::isReady(std::type_index type) {
  auto it = entries_.find(type);
  if (it == entries_.end())
    throw ServiceLocatorError(std::string("type ") + type.name() + " is not registered");
  // This copy keeps the entry alive if it is unregistered or reset during the wait.
  auto entry = it->second;
  co_await entry->readiness.future();
}

bool ServiceLocator::isReadySync(std::type_index type) const {
  auto it = entries_.find(type);
  return it != entries_.end() && it->second->ready;
}

QCoro::Task<void> ServiceLocator::allReady() {
  std::vector<QCoro::Task<void>> waits;
  for (auto& [type, entry] : entries_) waits.push_back(entry->readiness.future());
  co_await whenAll(std::move(waits));
}

std::shared_ptr<void> ServiceLocator::getErased(std::type_index type, const char* name) const {
  auto it = entries_.find(type);
  if (it == entries_.end()) throw ServiceLocatorError(std::string("type ") + name + " is not registered");
  Entry& entry = *it->second;
  // Tested before readiness, since a failed entry never becomes ready and the caller should get
  // the factory's own exception.
  if (entry.error) std::rethrow_exception(entry.error);
  if (!entry.ready) throw ServiceLocatorError(std::string("type ") + name + " is not ready yet");
  if (!entry.instance && entry.lazyFactory) entry.instance = entry.lazyFactory();
  return entry.instance;
}

void ServiceLocator::reset() {
  entries_.clear();
  allowReassignment_ = false;
}

}  // namespace morvaleq
