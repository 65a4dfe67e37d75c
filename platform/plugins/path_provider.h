// The platform's folders.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

#include "platform/engine/plugin_registry.h"

namespace morvaleq::plugins {

// Each query answers a path or nullopt, so a caller has to deal with a missing folder before
// building a file name on the result.
class PathProviderPlugin : public engine::Plugin {
 public:
  static constexpr const char* kName = "path_provider";
  virtual QCoro::Task<std::optional<QString>> documentsDirectory() = 0;
  virtual QCoro::Task<std::optional<QString>> temporaryDirectory() = 0;
  virtual QCoro::Task<std::optional<QString>> applicationSupportDirectory() = 0;
  virtual QCoro::Task<std::optional<QString>> downloadsDirectory() = 0;
};

// The XDG folders of the user.
class XdgPathProvider : public PathProviderPlugin {
 public:
  // These four finish without suspending, and none of them creates the folder it names.
  QCoro::Task<std::optional<QString>> documentsDirectory() override;
  // Shared with other programs, so file names in it have to be distinctive.
  QCoro::Task<std::optional<QString>> temporaryDirectory() override;
  QCoro::Task<std::optional<QString>> applicationSupportDirectory() override;
  QCoro::Task<std::optional<QString>> downloadsDirectory() override;
};

}  // namespace morvaleq::plugins
