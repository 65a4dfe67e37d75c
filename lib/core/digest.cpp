/*
 * Hashes with Qt's MD5 and spells the sixteen digest bytes as 32 hex characters.
 */
#include "lib/core/digest.h"

#include <QCryptographicHash>

namespace morvaleq {

QString md5Hex(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

}  // namespace morvaleq
