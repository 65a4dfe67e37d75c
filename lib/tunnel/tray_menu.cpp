#include "lib/tunnel/tray_menu.h"

#include "platform/core/async.h"
#include "platform/engine/engine.h"
#include "platform/plugins/tray.h"

namespace morvaleq {

void setUpTrayMenu(std::shared_ptr<TrayWindowListener> listener) {
  auto tray = engine::Engine::instance()->plugins().get<plugins::TrayPlugin>();
  QList<plugins::TrayMenuItem> items{
      {QStringLiteral("hide"), QStringLiteral("Hide")},
      {QStringLiteral("separator"), QString(), true},
      {QStringLiteral("quit"), QStringLiteral("Quit")},
  };
  spawn(tray->setContextMenu(items));
}

}  // namespace morvaleq
