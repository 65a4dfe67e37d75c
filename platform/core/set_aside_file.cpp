#include "platform/core/set_aside_file.h"

#include <QFile>
#include <cstdio>

#include "platform/core/clock.h"
#include "platform/core/platform_log.h"

namespace morvaleq {

QString setAsideUnreadableFile(const QString& path, const QString& what, const QString& problem) {
  const QString why = problem.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(problem);
  const QString base = path + QStringLiteral(".unreadable-") +
                       clockService().now().toUTC().toString(QStringLiteral("yyyyMMddHHmmsszzz"));
  QString aside = base;
  for (int n = 2; QFile::exists(aside); ++n) aside = base + QLatin1Char('-') + QString::number(n);
  // Renamed by the system alone: QFile::rename, when that fails, copies the
  // file instead, and opening a pipe to copy it blocks.
  if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) != 0) {
    platformLog(QStringLiteral("The %1 %2 cannot be read%3 and could not be set aside").arg(what, path, why));
    return {};
  }
  platformLog(
      QStringLiteral("The %1 %2 could not be read%3; it was set aside as %4").arg(what, path, why, aside));
  return aside;
}

}  // namespace morvaleq
