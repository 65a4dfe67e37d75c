// Stand-in of the native core: the two functions the app code calls by name.
// TunnelInit keeps the device fields it was given, so that a test can read
// them back through CoreStandInLastInit; TunnelProperty answers the two keys
// the app asks for and nothing else.
#include <cstring>
#include <mutex>
#include <string>

#define CORE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex mutex;
std::string lastInit;
int initCalls = 0;

struct PropertyAnswer {
  const char* key;
  const char* value;
};

// Fixed texts: the core owns what it returns and never frees it.
constexpr PropertyAnswer kAnswers[] = {
    {"7b4af0c85e1d29a6f3b70c4e8d512fa9", "stand-in-security-2.4.1"},
    {"a9d60e2c7f184b35c0e9b2d7f6a4310e", "5f0c3e1a9b7d2c4e8f6a1b3d5c7e9f02"},
};

const char* orEmpty(const char* text) { return text ? text : ""; }

}  // namespace

CORE_EXPORT void TunnelInit(const char* app, const char* deviceName, const char* deviceBrand,
                            const char* deviceModel, const char* deviceOsVersion) {
  std::lock_guard lock(mutex);
  ++initCalls;
  lastInit = std::string(orEmpty(app)) + '\n' + orEmpty(deviceName) + '\n' + orEmpty(deviceBrand) + '\n' +
             orEmpty(deviceModel) + '\n' + orEmpty(deviceOsVersion);
}

#ifndef CORE_STAND_IN_WITHOUT_PROPERTY
CORE_EXPORT const char* TunnelProperty(const char* key) {
  if (!key) return nullptr;
  for (const auto& answer : kAnswers)
    if (std::strcmp(key, answer.key) == 0) return answer.value;
  return nullptr;
}
#endif

// For tests only: the five fields of the last TunnelInit, one a line (empty
// before the first call), and how many calls there were.
CORE_EXPORT const char* CoreStandInLastInit(int* calls) {
  std::lock_guard lock(mutex);
  if (calls) *calls = initCalls;
  return lastInit.c_str();
}
