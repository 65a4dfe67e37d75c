/*
 * Answers each folder query from QStandardPaths, turning Qt's empty text for an undetermined
 * location into nullopt.
 */
#include "platform/plugins/path_provider.h"

#include <QStandardPaths>

namespace morvaleq::plugins {

namespace {
// The path is only worked out, not created, so the folder may not exist yet.
std::optional<QString> location(QStandardPaths::StandardLocation where) {
  QString path = QStandardPaths::writableLocation(where);
  if (path.isEmpty()) return std::nullopt;
  return path;
}
}  // namespace

QCoro::Task<std::optional<QString>> XdgPathProvider::documentsDirectory() {
  co_return location(QStandardPaths::DocumentsLocation);
}
QCoro::Task<std::optional<QString>> XdgPathProvider::temporaryDirectory() {
  co_return location(QStandardPaths::TempLocation);
}
// This path contains the application's name, so it changes if that name does.
QCoro::Task<std::optional<QString>> XdgPathProvider::applicationSupportDirectory() {
  co_return location(QStandardPaths::AppDataLocation);
}
QCoro::Task<std::optional<QString>> XdgPathProvider::downloadsDirectory() {
  co_return location(QStandardPaths::DownloadLocation);
}

}  // namespace morvaleq::plugins
