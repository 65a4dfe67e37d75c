// The tray menu and the window control behind it.
#pragma once

#include <QObject>

#include <memory>

namespace morvaleq {

// Reacts to tray clicks and window events.
class TrayWindowListener : public QObject {
  Q_OBJECT
 public:
  TrayWindowListener() = default;
};

// Sets up the tray icon and its first menu ("Hide", a separator, "Quit"). A
// missing tray raises at once; the rest runs on without being awaited.
void setUpTrayMenu(std::shared_ptr<TrayWindowListener> listener);

}  // namespace morvaleq
