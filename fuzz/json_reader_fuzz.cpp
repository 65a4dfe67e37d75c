// The quick JSON reader against the library's parser: any text that the
// reader takes gives exactly the library's document (key order, number kinds
// and bits included), and the reader never takes a text that the library
// refuses. The bounded parse of the same text agrees with both.
//
// Input: the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/core/bounded_json.h"
#include "tests/support/same_json.h"

namespace {

template <class Json>
void check(std::string_view text) {
  const Json library = Json::parse(text.begin(), text.end(), nullptr, false);
  Json quick;
  if (morvaleq::JsonReader<Json>(text, morvaleq::kMaxJsonNesting).read(quick) &&
      !morvaleq::testing::sameJson(quick, library))
    std::abort();
  if (!morvaleq::testing::sameJson(morvaleq::parseBoundedJson<Json>(text), library)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Deeper texts are refused before either parser sees them.
  if (!morvaleq::jsonNestingError(text).empty()) return 0;
  check<nlohmann::ordered_json>(text);
  check<nlohmann::json>(text);
  return 0;
}
