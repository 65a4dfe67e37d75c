// The app's compiled-in deployment defaults. A deployment file can replace
// each of them (see platform/core/deployment_settings.h).
#include <string>

#include "platform/core/deployment_settings.h"

namespace morvaleq {

namespace {

// Assembled at run time from character codes so that the key never stands in
// the binary as one literal.
std::string defaultStorageKey() {
  static constexpr unsigned char codes[] = {
      78,  100, 122, 51, 80, 88, 118, 53, 83, 120, 101, 106, 49, 77,  111, 90, 114, 108, 49,  88, 118, 117,
      104, 76,  108, 71, 55, 51, 114, 49, 65, 57,  88,  111, 87, 110, 48,  51, 72,  55,  100, 83, 115, 61};
  return std::string(reinterpret_cast<const char*>(codes), sizeof codes);
}

const bool registered = [] {
  DeploymentSettings::instance().addDefaults(ordered_json{
      {"storageKey", defaultStorageKey()},
      {"cloudServiceOptions",
       {
           {"apiKey", "mvq-cloud-7Hc2Lq9ZpX4tR8wN1bV6yK3sD5fG0"},
           {"appId", "1:402817365519:ios:9c4e1f7a2b6d8e03"},
           {"messagingSenderId", "402817365519"},
           {"projectId", "morvaleq-client"},
           {"storageBucket", "morvaleq-client.appspot.example"},
           {"iosBundleId", "com.morvaleq.mac"},
       }},
  });
  return true;
}();

}  // namespace

}  // namespace morvaleq
