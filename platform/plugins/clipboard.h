// The system clipboard, plain text only.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

#include "platform/engine/plugin_registry.h"

namespace morvaleq::plugins {

class ClipboardPlugin : public engine::Plugin {
 public:
  static constexpr const char* kName = "clipboard";
  virtual QCoro::Task<std::optional<QString>> getText() = 0;
  virtual QCoro::Task<void> setText(QString text) = 0;
};

class SystemClipboard : public ClipboardPlugin {
 public:
  // Yields nullopt when there is no text or no clipboard object, which callers must tell apart
  // from an empty string.
  QCoro::Task<std::optional<QString>> getText() override;
  // Does nothing when there is no clipboard object.
  QCoro::Task<void> setText(QString text) override;
};

}  // namespace morvaleq::plugins
