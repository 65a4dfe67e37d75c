#include "platform/core/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <cstring>

namespace morvaleq {

namespace {

using Outcome = WholeFileRead::Outcome;

QString errnoText(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

QString fileKind(mode_t mode) {
  if (S_ISDIR(mode)) return QStringLiteral("it is a folder");
  if (S_ISFIFO(mode)) return QStringLiteral("it is a pipe");
  if (S_ISSOCK(mode)) return QStringLiteral("it is a socket");
  if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("it is a device");
  return QStringLiteral("it is not a regular file");
}

WholeFileRead notRead(Outcome outcome, QString problem, int error = 0) {
  WholeFileRead result;
  result.outcome = outcome;
  result.problem = std::move(problem);
  result.error = error;
  return result;
}

WholeFileRead readFailure(int error) { return notRead(Outcome::Failed, errnoText(error), error); }

WholeFileRead readTooLarge(qint64 maxBytes) {
  return notRead(Outcome::TooLarge, QStringLiteral("it is larger than %1 bytes").arg(maxBytes));
}

}  // namespace

WholeFileRead readWholeFile(const QString& path, qint64 maxBytes) {
  const QByteArray native = QFile::encodeName(path);
  struct stat status {};
  if (::stat(native.constData(), &status) != 0) {
    const int code = errno;
    if (code != ENOENT) return readFailure(code);
    struct stat link {};
    if (::lstat(native.constData(), &link) == 0)
      return notRead(Outcome::NotAFile, QStringLiteral("it is a link to nothing"));
    return notRead(Outcome::Absent, QString());
  }
  // Looked at before it is opened: opening a device can do something by itself.
  if (!S_ISREG(status.st_mode)) return notRead(Outcome::NotAFile, fileKind(status.st_mode));
  if (status.st_size > maxBytes) return readTooLarge(maxBytes);
  // Without blocking, for a pipe put there since the look above.
  const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int code = errno;
    return code == ENOENT ? notRead(Outcome::Absent, QString()) : readFailure(code);
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &status) != 0) return readFailure(errno);
  if (!S_ISREG(status.st_mode)) return notRead(Outcome::NotAFile, fileKind(status.st_mode));
  if (status.st_size > maxBytes) return readTooLarge(maxBytes);
  WholeFileRead result;
  result.outcome = Outcome::Read;
  result.bytes.reserve(qsizetype(status.st_size));
  // Up to the cap whatever the size said: the file may grow while it is read.
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t count = ::read(fd, chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return readFailure(errno);
    if (count == 0) break;
    if (result.bytes.size() + count > maxBytes) return readTooLarge(maxBytes);
    result.bytes.append(chunk, qsizetype(count));
  }
  return result;
}

std::optional<WholeFileWriteError> writeWholeFile(const QString& path, const QByteArray& bytes,
                                                  const WholeFileOptions& options) {
  const QFileInfo info(path);
  if (!QDir().mkpath(info.absolutePath()))
    return WholeFileWriteError{QFileDevice::OpenError,
                               QStringLiteral("the folder %1 cannot be created").arg(info.absolutePath())};
  if (options.replaceLink && info.isSymLink() && !QFile::remove(path))
    return WholeFileWriteError{QFileDevice::OpenError,
                               QStringLiteral("the link at the path cannot be removed")};

  QSaveFile file(path);
  // The temporary file is made under the umask: private until it has its mode.
  const mode_t previousMask = options.permissions ? ::umask(0077) : 0;
  const bool opened = file.open(QIODevice::WriteOnly);
  if (options.permissions) ::umask(previousMask);
  if (!opened) return WholeFileWriteError{file.error(), file.errorString()};

  const auto abandon = [&file](QString reason) {
    const QFileDevice::FileError error =
        file.error() == QFileDevice::NoError ? QFileDevice::WriteError : file.error();
    // The temporary file goes with `file`; the old one was never touched.
    file.cancelWriting();
    return WholeFileWriteError{error, std::move(reason)};
  };
  if (options.permissions && !file.setPermissions(*options.permissions)) return abandon(file.errorString());
  // A short write says nothing of why; the next one fails with the reason.
  for (qsizetype written = 0; written < bytes.size();) {
    const qint64 step = file.write(bytes.constData() + written, bytes.size() - written);
    if (step <= 0) return abandon(file.errorString());
    written += qsizetype(step);
  }
  // QSaveFile::commit() flushes what it buffered and syncs, but renames the
  // new file over the old one even when that flush or sync failed (a full
  // disk): each is checked here, before the file may take the path.
  if (!file.flush()) return abandon(file.errorString());
  if (::fsync(file.handle()) != 0 && errno != EINVAL && errno != EROFS) return abandon(errnoText(errno));
  if (!file.commit()) return WholeFileWriteError{file.error(), file.errorString()};
  return std::nullopt;
}

}  // namespace morvaleq
