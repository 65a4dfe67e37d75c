#include "platform/phonenumbers/phone_numbers.h"

#include <dlfcn.h>

#include <QFileInfo>
#include <QLibrary>
#include <mutex>

#include "platform/core/platform_log.h"
#include "platform/phonenumbers/phone_numbers_module.h"

namespace morvaleq::phonenumbers {

namespace {

struct Module {
  MorvaleqPhoneCountryCode countryCode = nullptr;
  MorvaleqPhoneRegion region = nullptr;
  MorvaleqPhoneParse parse = nullptr;
};

// The folder of this library: the module is built and installed beside it.
QString ownFolder() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<const void*>(&ownFolder), &info) || !info.dli_fname) return {};
  return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
}

const Module& module() {
  static Module loaded;
  static std::once_flag once;
  std::call_once(once, [] {
    // Kept for the rest of the process: the library's data stays in use.
    auto* library = new QLibrary(ownFolder() + QStringLiteral("/" MORVALEQ_PHONE_MODULE_NAME));
    if (!library->load()) {
      platformLog(QStringLiteral("phone numbers are not read: ") + library->errorString());
      return;
    }
    Module found{reinterpret_cast<MorvaleqPhoneCountryCode>(library->resolve("morvaleqPhoneCountryCode")),
                 reinterpret_cast<MorvaleqPhoneRegion>(library->resolve("morvaleqPhoneRegion")),
                 reinterpret_cast<MorvaleqPhoneParse>(library->resolve("morvaleqPhoneParse"))};
    if (!found.countryCode || !found.region || !found.parse) {
      platformLog(QStringLiteral("phone numbers are not read: the module lacks its calls"));
      return;
    }
    loaded = found;
  });
  return loaded;
}

// Longer than any region code or E.164 number (at most 16 characters).
constexpr std::size_t kBuffer = 64;

}  // namespace

bool available() { return module().parse != nullptr; }

int countryCodeForRegion(const std::string& region) {
  const Module& calls = module();
  return calls.countryCode ? calls.countryCode(region.c_str()) : 0;
}

std::string regionForCountryCode(int countryCode) {
  const Module& calls = module();
  char buffer[kBuffer];
  if (!calls.region || calls.region(countryCode, buffer, sizeof buffer) == 0) return {};
  return buffer;
}

std::optional<ParsedNumber> parseNumber(const std::string& text, const std::string& region) {
  const Module& calls = module();
  char buffer[kBuffer];
  ParsedNumber parsed;
  if (!calls.parse || calls.parse(text.c_str(), region.c_str(), &parsed.countryCode, buffer, sizeof buffer) == 0)
    return std::nullopt;
  parsed.international = buffer;
  return parsed;
}

}  // namespace morvaleq::phonenumbers
