// The host writes its diagnostics to standard output.
#pragma once

#include <QString>

#include <cstdio>

namespace morvaleq::host {

inline void hostLog(const QString& message) {
  std::fputs(message.toUtf8().constData(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace morvaleq::host
