/*
 * Answers phone-number questions through three C functions resolved from a separate module. The
 * first call of any function here loads it through module(), and later calls reuse the kept
 * pointers. Each function checks its pointer and turns a missing module or a 0 from the module
 * into its own "unknown" value.
 */
#include "platform/phonenumbers/phone_numbers.h"

#include <mutex>

#include "platform/core/modules.h"
#include "platform/phonenumbers/phone_numbers_module.h"

namespace morvaleq::phonenumbers {

namespace {

struct Module {
  MorvaleqPhoneCountryCode countryCode = nullptr;
  MorvaleqPhoneRegion region = nullptr;
  MorvaleqPhoneParse parse = nullptr;
};

const Module& module() {
  static Module loaded;
  static std::once_flag once;
  std::call_once(once, [] {
    // Static, so that the library object stays alive after this lambda, as long as the pointers
    // resolved from it are in use.
    static const PlatformModule library(MORVALEQ_PHONE_MODULE_NAME, QStringLiteral("phone numbers are not read"));
    Module found{reinterpret_cast<MorvaleqPhoneCountryCode>(library.resolve("morvaleqPhoneCountryCode")),
                 reinterpret_cast<MorvaleqPhoneRegion>(library.resolve("morvaleqPhoneRegion")),
                 reinterpret_cast<MorvaleqPhoneParse>(library.resolve("morvaleqPhoneParse"))};
    // All three or none: a module lacking one function counts as absent, which is why available()
    // need only look at parse.
    if (found.countryCode && found.region && found.parse) loaded = found;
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
  // On 0 the buffer may never have been written, so it is not read.
  if (!calls.region || calls.region(countryCode, buffer, sizeof buffer) == 0) return {};
  return buffer;
}

std::optional<ParsedNumber> parseNumber(const std::string& text, const std::string& region) {
  const Module& calls = module();
  char buffer[kBuffer];
  ParsedNumber parsed;
  // The calling code may already be set when the module returns 0; it is dropped together with the
  // rest of parsed.
  if (!calls.parse || calls.parse(text.c_str(), region.c_str(), &parsed.countryCode, buffer, sizeof buffer) == 0)
    return std::nullopt;
  parsed.international = buffer;
  return parsed;
}

}  // namespace morvaleq::phonenumbers
