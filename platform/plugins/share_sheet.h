// The system share sheet. This desktop has none: the link, or the shared
// file, goes on the clipboard, and the caller tells the user so.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include "platform/engine/plugin_registry.h"

namespace morvaleq::plugins {

enum class ShareOutcome {
  Shared,       // a sheet took it
  Dismissed,    // a sheet was closed without sharing
  OnClipboard,  // no sheet: it is on the clipboard
};

class ShareSheetPlugin : public engine::Plugin {
 public:
  static constexpr const char* kName = "share_sheet";
  virtual QCoro::Task<ShareOutcome> shareText(QString text) = 0;
  virtual QCoro::Task<ShareOutcome> shareFile(QString path, QString mimeType) = 0;
};

// Text as text; a file as its address and, for a picture, the picture itself.
class ClipboardShareSheet : public ShareSheetPlugin {
 public:
  QCoro::Task<ShareOutcome> shareText(QString text) override;
  QCoro::Task<ShareOutcome> shareFile(QString path, QString mimeType) override;
};

}  // namespace morvaleq::plugins
