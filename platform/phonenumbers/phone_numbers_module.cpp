/*
 * Wraps the number library's shared PhoneNumberUtil in exported C functions. Texts go back through
 * copyOut() into the caller's buffer, and a result of 0 means that there is nothing to use.
 */
#include "platform/phonenumbers/phone_numbers_module.h"

#include <phonenumbers/phonenumberutil.h>

#include <cstring>
#include <string>

namespace {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

const PhoneNumberUtil& util() { return *PhoneNumberUtil::GetInstance(); }

std::size_t copyOut(const std::string& text, char* out, std::size_t size) {
  // The terminating NUL needs room too: "+8613800138000" has 14 characters and takes a size of at
  // least 15. A text that does not fit is not cut; the buffer is left untouched.
  if (!out || size == 0 || text.size() >= size) return 0;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return text.size();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int morvaleqPhoneCountryCode(const char* region) {
  // A null region is caught first, since a std::string must not be made from a null pointer.
  return region ? util().GetCountryCodeForRegion(region) : 0;
}

extern "C" __attribute__((visibility("default"))) std::size_t morvaleqPhoneRegion(int countryCode, char* out,
                                                                                   std::size_t size) {
  std::string region;
  util().GetRegionCodeForCountryCode(countryCode, &region);
  return copyOut(region, out, size);
}

extern "C" __attribute__((visibility("default"))) std::size_t morvaleqPhoneParse(const char* text,
                                                                                  const char* region,
                                                                                  int* countryCode, char* out,
                                                                                  std::size_t size) {
  if (!text || !region) return 0;
  PhoneNumber parsed;
  if (util().Parse(text, region, &parsed) != PhoneNumberUtil::NO_PARSING_ERROR) return 0;
  std::string international;
  util().Format(parsed, PhoneNumberUtil::E164, &international);
  // Written before the copy, so a caller can find the code set although the return value is 0
  // because the buffer was too small. A caller that does not want the code passes null.
  if (countryCode) *countryCode = parsed.country_code();
  return copyOut(international, out, size);
}
