// The quick JSON reader against the library's parser: any text that the
// reader takes gives exactly the library's document (key order, number kinds
// and bits included), any text that it refuses as malformed the library
// refuses too, and within the nesting limit it decides every text itself, so
// that none is left to the library's parser, which finds each key of an
// ordered object by a scan of the keys before it. The bounded parse of the
// same text agrees with the library. The reader and the nesting check count
// levels alike: a text that the reader takes, it takes at the depth that the
// check measures and declines one level below it, and a text that nests too
// deep is refused whole.
//
// Input: the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/core/bounded_json.h"
#include "tests/support/same_json.h"

namespace {

// Levels of arrays and objects, the outermost counting one.
template <class Json>
int depthOf(const Json& value) {
  if (!value.is_array() && !value.is_object()) return 0;
  int deepest = 0;
  for (const auto& item : value) deepest = std::max(deepest, depthOf(item));
  return deepest + 1;
}

using morvaleq::JsonReading;

template <class Json>
JsonReading quickRead(std::string_view text, int maxDepth, Json& out) {
  return morvaleq::JsonReader<Json>(text, maxDepth).read(out);
}

template <class Json>
void check(std::string_view text) {
  const Json library = Json::parse(text.begin(), text.end(), nullptr, false);
  Json quick;
  switch (quickRead(text, morvaleq::kMaxJsonNesting, quick)) {
    case JsonReading::Taken: {
      if (!morvaleq::testing::sameJson(quick, library)) std::abort();
      // The depth that the check measures; the document may be shallower,
      // where a key given again drops a value that nests deeper.
      int depth = 0;
      while (!morvaleq::jsonNestingError(text, depth).empty()) ++depth;
      Json again;
      if (depthOf(quick) > depth || quickRead(text, depth, again) != JsonReading::Taken) std::abort();
      if (depth > 0 && quickRead(text, depth - 1, again) != JsonReading::Declined) std::abort();
      break;
    }
    case JsonReading::Malformed:
      if (!library.is_discarded()) std::abort();
      break;
    case JsonReading::Declined:
      std::abort();
  }
  if (!morvaleq::testing::sameJson(morvaleq::parseBoundedJson<Json>(text), library)) std::abort();
}

template <class Json>
void checkTooDeep(std::string_view text) {
  Json quick;
  if (quickRead(text, morvaleq::kMaxJsonNesting, quick) == JsonReading::Taken) std::abort();
  if (!morvaleq::parseBoundedJson<Json>(text).is_discarded()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Deeper texts are refused before either parser sees them; the library alone would take them.
  if (!morvaleq::jsonNestingError(text).empty()) {
    checkTooDeep<nlohmann::ordered_json>(text);
    checkTooDeep<nlohmann::json>(text);
    return 0;
  }
  check<nlohmann::ordered_json>(text);
  check<nlohmann::json>(text);
  return 0;
}
