// The host writes its diagnostics to standard output, one line each, from
// whichever thread reports. Tests may take the lines instead.
#pragma once

#include <QString>
#include <functional>

namespace morvaleq::host {

void hostLog(const QString& message);

// Replaces standard output as the destination of hostLog; an empty sink
// restores it.
void setHostLogSink(std::function<void(const QString&)> sink);

}  // namespace morvaleq::host
