// Two documents alike in every respect that a reader could tell apart: key
// order, the kind of every number and a double's bits (the library's ==
// takes 1 and 1.0, or 0.0 and -0.0, for the same). Two discarded values are alike.
#pragma once

#include <cstring>

namespace morvaleq::testing {

template <class Json>
bool sameJson(const Json& a, const Json& b) {
  if (a.is_discarded() || b.is_discarded()) return a.is_discarded() && b.is_discarded();
  if (a.type() != b.type()) return false;
  if (a.is_number_float()) {
    const double x = a.template get<double>(), y = b.template get<double>();
    return std::memcmp(&x, &y, sizeof x) == 0;
  }
  if (a.is_object() || a.is_array()) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
      if ((a.is_object() && i.key() != j.key()) || !sameJson(*i, *j)) return false;
    return true;
  }
  return a == b;
}

}  // namespace morvaleq::testing
