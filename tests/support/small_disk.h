// A file system that really runs out of room: a tmpfs of a few kilobytes,
// mounted over a folder in a mount namespace of the calling thread's own
// (private from the root down), so that nothing outside this thread sees it.
// Only the superuser may mount; a test skips when it cannot.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <cerrno>
#include <cstring>

namespace morvaleq::testing {

class SmallDisk {
 public:
  // Mounts `bytes` of room over the folder `where` (made when missing).
  SmallDisk(const QString& where, qint64 bytes) : where_(where) {
    if (::geteuid() != 0) {
      whyNot_ = QStringLiteral("only the superuser mounts a small disk");
      return;
    }
    QDir().mkpath(where);
    // The namespace stays the thread's; made once, it serves every later disk.
    static thread_local bool ownNamespace = false;
    if (!ownNamespace) {
      if (::unshare(CLONE_NEWNS) != 0) {
        fail("unshare");
        return;
      }
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        fail("making / private");
        return;
      }
      ownNamespace = true;
    }
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
    if (::mount("morvaleq-small-disk", QFile::encodeName(where).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                options.constData()) != 0) {
      fail("mounting a tmpfs");
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(QFile::encodeName(where_).constData(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  QString whyNot() const { return whyNot_; }

  // Takes what room is left with a file of its own, as other programs filling
  // the disk would; returns the bytes it took.
  qint64 fill() const {
    const QByteArray path = QFile::encodeName(where_ + QStringLiteral("/filler"));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    const QByteArray block(512, 'f');
    qint64 taken = 0;
    for (;;) {
      const ssize_t written = ::write(fd, block.constData(), size_t(block.size()));
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) break;
      taken += written;
    }
    ::close(fd);
    return taken;
  }

 private:
  void fail(const char* step) {
    const int error = errno;
    whyNot_ = QStringLiteral("%1 failed: %2")
                  .arg(QLatin1String(step), QString::fromLocal8Bit(std::strerror(error)));
  }

  QString where_;
  bool mounted_ = false;
  QString whyNot_;
};

}  // namespace morvaleq::testing
