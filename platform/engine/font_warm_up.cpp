#include "platform/engine/font_warm_up.h"

#include <QFontDatabase>
#include <QGuiApplication>

#include <dlfcn.h>

namespace morvaleq::engine {

FontConfigurationRead::FontConfigurationRead() {
  std::promise<void> read;
  done_ = read.get_future().share();
  // Looked up rather than linked: the platform's font database loads the
  // library where it uses it, and the database's own read starts with the
  // same call, which then finds the configuration in place.
  thread_ = std::thread([read = std::move(read)]() mutable {
    using Init = int (*)();
    if (auto init = reinterpret_cast<Init>(dlsym(RTLD_DEFAULT, "FcInit"))) init();
    read.set_value();
  });
}

FontConfigurationRead::~FontConfigurationRead() {
  if (thread_.joinable()) thread_.join();
}

void FontConfigurationRead::wait() const { done_.wait(); }

FontDatabaseWarmUp::FontDatabaseWarmUp(const FontConfigurationRead* configuration) {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
  // Waited for here, before anything of this thread can ask for a font: a
  // font database filled while the configuration was still being read would
  // read it a second time.
  if (configuration) configuration->wait();
  thread_ = std::thread([] { QFontDatabase::families(); });
}

FontDatabaseWarmUp::~FontDatabaseWarmUp() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace morvaleq::engine
