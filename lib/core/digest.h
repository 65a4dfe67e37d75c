// Digests as the server and the stored values write them.
#pragma once

#include <QByteArray>
#include <QString>

namespace morvaleq {

// The MD5 digest of `bytes` in lowercase hex.
QString md5Hex(const QByteArray& bytes);

}  // namespace morvaleq
