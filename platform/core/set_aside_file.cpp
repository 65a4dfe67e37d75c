#include "platform/core/set_aside_file.h"

#include <QFile>

#include "platform/core/clock.h"
#include "platform/core/platform_log.h"

namespace morvaleq {

QString setAsideUnreadableFile(const QString& path, const QString& what) {
  const QString base =
      path + QStringLiteral(".unreadable-") + clockService().now().toUTC().toString(QStringLiteral("yyyyMMddHHmmsszzz"));
  QString aside = base;
  for (int n = 2; QFile::exists(aside); ++n) aside = base + QLatin1Char('-') + QString::number(n);
  if (!QFile::rename(path, aside)) {
    platformLog(QStringLiteral("The %1 %2 cannot be read and could not be set aside").arg(what, path));
    return {};
  }
  platformLog(QStringLiteral("The %1 %2 could not be read; it was set aside as %3").arg(what, path, aside));
  return aside;
}

}  // namespace morvaleq
