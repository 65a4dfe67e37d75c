// MORVALEQ_ADDRESS_SANITIZER: defined in a build under AddressSanitizer, by
// GCC's macro or by clang's feature test.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define MORVALEQ_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MORVALEQ_ADDRESS_SANITIZER 1
#endif
#endif
