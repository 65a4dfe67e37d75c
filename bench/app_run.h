// One start of Morvaleq against the service's stand-in on loopback, in folders
// of its own: fresh preferences and secure values (consent already given), a
// helper installed on demand under a system root granted without asking.
#pragma once

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QSaveFile>
#include <QTemporaryDir>
#include <memory>

#include "stand-ins/service/service_stand_in.h"

namespace bench {

using morvaleq::standin::ordered_json;

inline bool writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QSaveFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

class AppFolders {
 public:
  // `machine`: the folder of the helper's system root and of the caches; this run's own when empty.
  AppFolders(const ordered_json& serviceSettings, const QString& machine)
      : machine_(machine.isEmpty() ? dir_.path() : machine) {
    ordered_json settings = serviceSettings;
    settings["systemRoot"] = (machine_ + "/system-root").toStdString();
    settings["authorizer"] = "grant";
    QDir().mkpath(machine_ + "/system-root");
    QDir().mkpath(dir_.path() + "/runtime");
    QFile::setPermissions(dir_.path() + "/runtime",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ok_ = writeFile(dir_.path() + "/deployment.json", QByteArray::fromStdString(settings.dump())) &&
          writeFile(dir_.path() + "/config/Morvaleq/preferences.json", R"({"privacyPolicyAgreed": true})");
  }

  bool ok() const { return ok_; }

  QProcessEnvironment environment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("MORVALEQ_DEPLOYMENT", dir_.path() + "/deployment.json");
    environment.insert("MORVALEQ_HELPER_IDLE_EXIT_MS", "2000");
    environment.insert("XDG_CONFIG_HOME", dir_.path() + "/config");
    environment.insert("XDG_DATA_HOME", dir_.path() + "/data");
    environment.insert("XDG_CACHE_HOME", machine_ + "/cache");
    environment.insert("XDG_RUNTIME_DIR", dir_.path() + "/runtime");
    if (!environment.contains("DISPLAY") && !environment.contains("QT_QPA_PLATFORM"))
      environment.insert("QT_QPA_PLATFORM", "offscreen");
    return environment;
  }

 private:
  QTemporaryDir dir_;
  QString machine_;
  bool ok_ = false;
};

inline morvaleq::standin::ServiceStandIn& standIn() {
  static std::unique_ptr<morvaleq::standin::ServiceStandIn> running = [] {
    auto service = std::make_unique<morvaleq::standin::ServiceStandIn>();
    static QTemporaryDir caDir;
    if (!service->start({0, 0, 0}, caDir.path() + "/stand-in-ca.pem")) {
      std::fprintf(stderr, "the service stand-in did not start: %s\n", qPrintable(service->errorString()));
      std::exit(1);
    }
    return service;
  }();
  return *running;
}

}  // namespace bench
