// Files that the app reads and writes whole: its stores, its settings, the
// tools it installs. A write replaces the file only once every byte of the new
// one is on the disk, so that a full disk or a kill leaves the old file as it
// was; a read never blocks on a pipe or a device and never takes more than a
// cap, so that whatever stands at a path cannot hold the start up.
#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <optional>
#include <string_view>

#include "platform/core/bounded_json.h"

namespace morvaleq {

// Far above any store or settings file of this app: a larger file is not one of ours.
inline constexpr qint64 kMaxStoredFileBytes = 16 * 1024 * 1024;

struct WholeFileRead {
  enum class Outcome {
    Read,      // `bytes` hold the whole file
    Absent,    // nothing stands at the path
    NotAFile,  // a folder, a pipe, a socket, a device or a link to nothing: never opened for reading
    TooLarge,  // a regular file above the cap, left unread
    Failed,    // the system refused to open or read it; `error` holds its errno
  };
  Outcome outcome = Outcome::Absent;
  QByteArray bytes;
  // Why it was not read, in words ("it is a folder", "Permission denied").
  QString problem;
  int error = 0;
};

// Reads the regular file at `path` (links followed) if it holds at most `maxBytes`.
WholeFileRead readWholeFile(const QString& path, qint64 maxBytes = kMaxStoredFileBytes);

// The document in a file that was read; discarded when none was (too large,
// not a file) or it is not JSON.
inline nlohmann::ordered_json parseReadJson(const WholeFileRead& read) {
  if (read.outcome != WholeFileRead::Outcome::Read)
    return nlohmann::ordered_json(nlohmann::ordered_json::value_t::discarded);
  return parseBoundedJson(std::string_view(read.bytes.constData(), size_t(read.bytes.size())));
}

struct WholeFileOptions {
  // The new file's mode. Given, no byte is ever readable beyond it; none keeps
  // the old file's mode, or the process umask's for a new file.
  std::optional<QFileDevice::Permissions> permissions;
  // A link at the path is replaced by the file rather than followed to its target.
  bool replaceLink = false;
};

struct WholeFileWriteError {
  // Qt's class of the failure: PermissionsError or OpenError when the file could not even be made.
  QFileDevice::FileError error = QFileDevice::UnspecifiedError;
  QString reason;  // in words, e.g. "No space left on device"
};

// Writes `bytes` as the whole new content of `path`, making its folder when
// missing. Nothing when every byte was written, flushed and synced and the new
// file took the path; otherwise the failure, with the old file (or no file)
// left at the path exactly as it was.
std::optional<WholeFileWriteError> writeWholeFile(const QString& path, const QByteArray& bytes,
                                                  const WholeFileOptions& options = {});

}  // namespace morvaleq
