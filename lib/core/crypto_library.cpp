#include "lib/core/crypto_library.h"

#include <QLibrary>
#include <mutex>

#include "lib/core/log.h"

namespace morvaleq {

namespace {

// The libraries the headers above belong to (OpenSSL 3).
constexpr const char* kCryptoPart = "crypto";
constexpr const char* kTlsPart = "ssl";
constexpr int kMajorVersion = 3;

// Kept loaded: their calls stay in use. Null when it does not load.
QLibrary* loadedPart(const char* name) {
  auto* library = new QLibrary(QString::fromLatin1(name), kMajorVersion);
  if (library->load()) return library;
  writeLog(QStringLiteral("The TLS library is not available: ") + library->errorString());
  delete library;
  return nullptr;
}

}  // namespace

const CryptoLibrary* cryptoLibrary() {
  static CryptoLibrary calls;
  static const CryptoLibrary* found = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    // Held by statics, so that leak checks see them kept rather than lost.
    static QLibrary* const crypto = loadedPart(kCryptoPart);
    static QLibrary* const tls = crypto ? loadedPart(kTlsPart) : nullptr;
    if (!tls) return;
    bool complete = true;
#define MORVALEQ_CRYPTO_RESOLVE(library, name)                                    \
  calls.name = reinterpret_cast<decltype(&::name)>(library->resolve(#name));      \
  if (!calls.name) {                                                               \
    writeLog(QStringLiteral("The TLS library lacks " #name));                      \
    complete = false;                                                              \
  }
#define MORVALEQ_CRYPTO_RESOLVE_CRYPTO(name) MORVALEQ_CRYPTO_RESOLVE(crypto, name)
#define MORVALEQ_CRYPTO_RESOLVE_TLS(name) MORVALEQ_CRYPTO_RESOLVE(tls, name)
    MORVALEQ_CRYPTO_CALLS(MORVALEQ_CRYPTO_RESOLVE_CRYPTO)
    MORVALEQ_TLS_CALLS(MORVALEQ_CRYPTO_RESOLVE_TLS)
#undef MORVALEQ_CRYPTO_RESOLVE_TLS
#undef MORVALEQ_CRYPTO_RESOLVE_CRYPTO
#undef MORVALEQ_CRYPTO_RESOLVE
    if (complete) found = &calls;
  });
  return found;
}

}  // namespace morvaleq
