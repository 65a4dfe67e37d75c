// Deadlines of the tests' waits on real time. A build that runs several times
// slower (the sanitizers) names a factor in its tests' environment; every such
// deadline grows by it, so a guard still catches a hang and a test means what
// it did, only with the room that build needs.
#pragma once

#include <QtGlobal>

#include <algorithm>
#include <limits>

namespace morvaleq::testing {

inline constexpr char kRealTimeScaleVariable[] = "MORVALEQ_TEST_TIME_SCALE";

// The factor: a whole number of at least 1; 1 when unset or unreadable.
inline int realTimeScale() {
  static const int scale = std::max(1, qEnvironmentVariableIntValue(kRealTimeScaleVariable));
  return scale;
}

// `ms` of real time as this build grants it.
inline int realTimeMs(int ms) {
  const qint64 scaled = qint64(ms) * realTimeScale();
  return int(std::min<qint64>(scaled, std::numeric_limits<int>::max()));
}

}  // namespace morvaleq::testing
