// Calls into VPNPlugin as the engine makes them, counting the answers.
#pragma once

#include <QVariant>
#include <atomic>
#include <memory>
#include <mutex>

#include "host/vpn_plugin.h"

namespace morvaleq::testing {

// callPlugin and the answer handler share one record, so an answer that comes after the test has
// let go of its pointer still has a place to write to.
struct CallRecord {
  std::atomic<int> answers{0};
  mutable std::mutex mutex;
  engine::MethodResult::Outcome outcome;

  bool answered() const { return answers.load() > 0; }
  engine::MethodResult::Outcome last() const {
    std::lock_guard lock(mutex);
    return outcome;
  }
  // An empty text is a valid QVariant, so a success that carries "" does not count as no value.
  bool isNoValue() const {
    const auto o = last();
    return answered() && o.kind == engine::MethodResult::Kind::Success && !o.value.isValid();
  }
};

inline std::shared_ptr<CallRecord> callPlugin(host::VPNPlugin& plugin, const QString& method,
                                              const QVariant& arguments = {}) {
  auto record = std::make_shared<CallRecord>();
  auto result = std::make_shared<engine::MethodResult>([record](engine::MethodResult::Outcome outcome) {
    {
      // The outcome is in place before the count rises, so a reader that first sees answered()
      // turn true then finds the outcome stored.
      std::lock_guard lock(record->mutex);
      record->outcome = std::move(outcome);
    }
    ++record->answers;
  });
  plugin.handleChannelCall(engine::MethodCall{method, arguments}, result);
  return record;
}

inline QVariantMap textMap(std::initializer_list<std::pair<QString, QVariant>> entries) {
  QVariantMap map;
  for (const auto& [key, value] : entries) map.insert(key, value);
  return map;
}

}  // namespace morvaleq::testing
