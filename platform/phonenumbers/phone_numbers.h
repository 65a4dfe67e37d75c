// Phone numbers by region: the calling codes and the E.164 form. The number
// library and its data come in on first use, from a module beside this
// library, so that a start which shows no phone field does not load them.
// Without the module every answer is "unknown".
#pragma once

#include <optional>
#include <string>

namespace morvaleq::phonenumbers {

// The calling code of a region ("CN" -> 86); 0 when unknown.
int countryCodeForRegion(const std::string& region);

// The main region of a calling code (86 -> "CN"); empty when unknown, "ZZ"
// or "001" for non-geographic codes.
std::string regionForCountryCode(int countryCode);

// A number as typed, read for `region`, in E.164 ("+8613800138000"), with its
// calling code; none when it cannot be read.
struct ParsedNumber {
  std::string international;
  int countryCode = 0;
};
std::optional<ParsedNumber> parseNumber(const std::string& text, const std::string& region);

// Whether the module could be loaded (asked once, then kept).
bool available();

}  // namespace morvaleq::phonenumbers
