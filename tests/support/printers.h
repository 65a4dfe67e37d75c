// Readable Qt values in test failure messages.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <ostream>

// GoogleTest finds a PrintTo overload by argument-dependent lookup, so these stand in the global
// namespace, where Qt declares its types; inside a project namespace they would not be found.
inline void PrintTo(const QString& value, std::ostream* os) { *os << '"' << value.toStdString() << '"'; }
inline void PrintTo(const QByteArray& value, std::ostream* os) { *os << '"' << value.toStdString() << '"'; }
inline void PrintTo(const QStringList& value, std::ostream* os) {
  *os << "[" << value.join(QStringLiteral(", ")).toStdString() << "]";
}
// A type without a string conversion prints empty text, and then the type name alone tells the
// values apart.
inline void PrintTo(const QVariant& value, std::ostream* os) {
  *os << "QVariant(" << value.typeName() << ", " << value.toString().toStdString() << ")";
}
inline void PrintTo(const QSizeF& value, std::ostream* os) { *os << value.width() << "x" << value.height(); }
inline void PrintTo(const QMap<QString, QString>& value, std::ostream* os) {
  *os << "{";
  // QMap iterates in key order, so equal maps print alike, as {a=1;b=2;}.
  for (auto it = value.begin(); it != value.end(); ++it) *os << it.key().toStdString() << "=" << it.value().toStdString() << ";";
  *os << "}";
}
