// A stored file that cannot be read is moved out of the way, never
// overwritten, so that a fresh one can start and the old one can be inspected.
#pragma once

#include <QString>

namespace morvaleq {

// Renames `path` to "<path>.unreadable-<UTC time>" (a free name) and logs both
// names once, naming the file as `what` and giving `problem` when there is one
// ("it is a folder"). Returns the new name; empty when the file could not be
// moved (also logged).
QString setAsideUnreadableFile(const QString& path, const QString& what, const QString& problem = QString());

}  // namespace morvaleq
