#include "lib/core/crypto_library.h"

#include <QLibrary>
#include <mutex>

#include "lib/core/log.h"

namespace morvaleq {

namespace {

// The library the headers above belong to (OpenSSL 3).
constexpr const char* kLibrary = "crypto";
constexpr int kMajorVersion = 3;

}  // namespace

const CryptoLibrary* cryptoLibrary() {
  static CryptoLibrary calls;
  static const CryptoLibrary* found = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    auto* library = new QLibrary(QString::fromLatin1(kLibrary), kMajorVersion);  // kept: its calls stay in use
    if (!library->load()) {
      writeLog(QStringLiteral("The crypto library is not available: ") + library->errorString());
      return;
    }
    bool complete = true;
#define MORVALEQ_CRYPTO_RESOLVE(name)                                             \
  calls.name = reinterpret_cast<decltype(&::name)>(library->resolve(#name));      \
  if (!calls.name) {                                                               \
    writeLog(QStringLiteral("The crypto library lacks " #name));                   \
    complete = false;                                                              \
  }
    MORVALEQ_CRYPTO_CALLS(MORVALEQ_CRYPTO_RESOLVE)
#undef MORVALEQ_CRYPTO_RESOLVE
    if (complete) found = &calls;
  });
  return found;
}

}  // namespace morvaleq
