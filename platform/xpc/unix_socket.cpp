/*
 * Opens, probes and inspects Unix-domain stream sockets that live under a file path. Listening
 * first clears a stale socket file, told from a live one by a trial connection, then binds, sets
 * owner and mode, and listens last. The remaining helpers read a peer's credentials, switch a
 * descriptor to non-blocking and tell whether a process still runs. Descriptors returned here
 * belong to the caller.
 */
#include "platform/xpc/unix_socket.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace morvaleq::xpc {

namespace {
bool fillAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  // The terminating zero must fit too: with Linux's 108-byte sun_path the longest accepted path
  // has 107 bytes.
  if (path.empty() || path.size() >= sizeof(address->sun_path)) return false;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}
}  // namespace

int connectUnixSocket(const std::string& path) {
  sockaddr_un address;
  if (!fillAddress(path, &address)) {
    // Set by hand because no system call has failed yet; an empty path reports the same code.
    errno = ENAMETOOLONG;
    return -1;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int result;
  do {
    result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  } while (result < 0 && errno == EINTR);
  if (result < 0) {
    // close() may overwrite errno, which the caller reads to learn why the connection failed.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

int listenUnixSocket(const std::string& path, std::string* error, mode_t mode, std::optional<uid_t> owner) {
  sockaddr_un address;
  if (!fillAddress(path, &address)) {
    *error = "socket path is empty or too long: " + path;
    return -1;
  }
  struct stat info;
  // lstat does not follow symbolic links, so a link at the path counts as a file in the way, even
  // if it points to a socket.
  if (::lstat(path.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) {
      *error = "a file that is not a socket is in the way: " + path;
      return -1;
    }
    // A socket file outlives its process, and bind fails while one exists. A refused connection
    // marks it as a leftover that can be removed.
    if (unixSocketAccepts(path)) {
      *error = "another process already serves " + path;
      return -1;
    }
    ::unlink(path.c_str());
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) < 0) {
    *error = std::string("cannot listen on ") + path + ": " + std::strerror(errno);
    // The descriptor is -1 when socket() itself failed. The message is built before closing, while
    // errno still holds the cause.
    if (fd >= 0) ::close(fd);
    return -1;
  }
  // Nobody can connect before listen(), so no one ever meets a wider mode or another owner.
  if ((owner && ::chown(path.c_str(), *owner, gid_t(-1)) < 0) || ::chmod(path.c_str(), mode) < 0 ||
      ::listen(fd, 128) < 0) {
    *error = std::string("cannot listen on ") + path + ": " + std::strerror(errno);
    ::unlink(path.c_str());
    ::close(fd);
    return -1;
  }
  return fd;
}

bool unixSocketAccepts(const std::string& path) {
  sockaddr_un address;
  if (!fillAddress(path, &address)) return false;
  // Without blocking: a listener whose queue is full still lives (EAGAIN), and must not stall the caller.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  int result;
  do {
    result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  } while (result < 0 && errno == EINTR);
  const bool accepts = result == 0 || errno == EAGAIN || errno == EINPROGRESS;
  ::close(fd);
  return accepts;
}

std::optional<PeerCredentials> peerCredentials(int fd) {
  ucred credentials{};
  socklen_t length = sizeof(credentials);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) < 0 || length != sizeof(credentials))
    return std::nullopt;
  return PeerCredentials{credentials.pid, credentials.uid, credentials.gid};
}

bool setNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool processAlive(pid_t pid) {
  // Signal 0 delivers nothing and just tests for existence. A failure other than ESRCH, such as
  // EPERM for another user's process, still means the process is there.
  if (pid <= 0 || (::kill(pid, 0) < 0 && errno == ESRCH)) return false;
  // Without a reaping init an exited child lingers as a zombie; it serves nothing.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // Without a readable stat line the answer from kill() stands.
  if (!std::getline(stat, line)) return true;
  // The process name stands in parentheses and may itself contain spaces or a closing one, so the
  // last one is searched. In "12 (a) b) Z 1" the state is two characters after it.
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

}  // namespace morvaleq::xpc
