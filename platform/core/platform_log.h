// Diagnostics of the platform layers. They run before the app's logger exists
// and in processes without one (the helper tool), so they report through a
// sink that the process installs; lines reported before that are kept (a few)
// and handed to the sink when it arrives.
#pragma once

#include <QString>
#include <functional>

namespace morvaleq {

void platformLog(const QString& message);

// Installs the destination of platformLog and hands it the lines kept so far;
// an empty sink makes platformLog keep lines again.
void setPlatformLogSink(std::function<void(const QString&)> sink);

}  // namespace morvaleq
