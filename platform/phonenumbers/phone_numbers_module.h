// What the phone-number module exports: plain C calls, so that the loader
// needs no C++ types of the number library.
#pragma once

#include <cstddef>

#define MORVALEQ_PHONE_MODULE_NAME "libMorvaleqPhoneNumbers.so"

extern "C" {
using MorvaleqPhoneCountryCode = int (*)(const char* region);
// Writes the region (NUL-terminated, cut to `size`); returns its length.
using MorvaleqPhoneRegion = std::size_t (*)(int countryCode, char* out, std::size_t size);
// Writes the E.164 form; returns its length, 0 when the text cannot be read
// or the form does not fit.
using MorvaleqPhoneParse = std::size_t (*)(const char* text, const char* region, int* countryCode, char* out,
                                          std::size_t size);
}
