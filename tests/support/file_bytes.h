// A file's bytes as a test reads them back.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace morvaleq::testing {

// Empty when the file cannot be read.
inline QByteArray fileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace morvaleq::testing
