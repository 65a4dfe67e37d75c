// Mirror pages: web pages that carry the encrypted host list between the
// markers "emVxbmVlZGxl" and "L3plcW5lZWRsZQ", in the forms public pages show it.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace morvaleq::standin {

inline constexpr char kMirrorStartMarker[] = "emVxbmVlZGxl";
inline constexpr char kMirrorEndMarker[] = "L3plcW5lZWRsZQ";

// Base64(IV) followed by Base64(AES-256-CTR of the hosts joined by "|"),
// unpadded, under the 32-byte `key`, with a fresh random IV. Empty on failure.
QByteArray encryptHostList(const QStringList& hosts, const QByteArray& key);

// The 32 bytes of the deployment setting "storageKey"; empty when unusable.
QByteArray deploymentStorageKey();

enum class MirrorEncoding {
  Plain,           // the Base64 text as it is
  HtmlEntities,    // "+", "/" and "=" as character references, broken over lines and tags
  UnicodeEscapes,  // "\u" escapes as in a script or JSON text, for the marks and some letters
};

// One block: start marker, the encoded text, end marker.
QByteArray mirrorBlock(const QByteArray& encrypted, MirrorEncoding encoding);
// A small HTML article around the blocks.
QByteArray mirrorPage(const QList<QByteArray>& blocks);

}  // namespace morvaleq::standin
