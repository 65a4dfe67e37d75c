#include "platform/engine/font_warm_up.h"

#include <QFontDatabase>
#include <QGuiApplication>

namespace morvaleq::engine {

FontDatabaseWarmUp::FontDatabaseWarmUp() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
  thread_ = std::thread([] { QFontDatabase::families(); });
}

FontDatabaseWarmUp::~FontDatabaseWarmUp() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace morvaleq::engine
