// Unix-domain stream sockets under a path, and the credentials of the peer.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace morvaleq::xpc {

struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// A connected, close-on-exec socket, or -1 with errno set.
int connectUnixSocket(const std::string& path);
// A listening socket bound to `path` with the file mode `mode` and, when
// given, the owner `owner` (both set before the socket listens, whatever the
// umask), or -1 with `error` set. A stale socket file there is replaced; any
// other file is left alone.
int listenUnixSocket(const std::string& path, std::string* error, mode_t mode = 0600,
                     std::optional<uid_t> owner = std::nullopt);
// Whether something accepts connections at `path` now.
bool unixSocketAccepts(const std::string& path);

// The credentials the kernel recorded for the other end (SO_PEERCRED).
std::optional<PeerCredentials> peerCredentials(int fd);

bool setNonBlocking(int fd);

// Whether the process exists and has not exited (a zombie counts as gone).
bool processAlive(pid_t pid);

}  // namespace morvaleq::xpc
