// A process of another user at a service's socket: a child of the test that
// gives up root for another user id, connects as that user would and tells
// what became of each connection. Only root can start one.
#pragma once

#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/real_time.h"

namespace morvaleq::testing {

// The user ids that the tests borrow: no one on this machine runs as them.
inline constexpr uid_t kStrangerUid = 65534;  // "nobody"
inline constexpr uid_t kOtherStrangerUid = 65533;

class OtherUser {
 public:
  enum Outcome : char {
    NotConnected = 'n',  // the socket file let the user not connect
    Closed = 'c',        // the service closed the connection without a word
    Answered = 'a',      // the service sent something back
    Silent = 's',        // open and silent when the child stopped waiting
    Failed = '?',        // the child could not become the user
  };

  // Connects `connections` times to `path` as `uid` and sends `bytes` on
  // each; waits until every connection has an outcome (at most `waitMs`).
  // The connections stay open until the object goes.
  OtherUser(uid_t uid, const std::string& path, int connections, const std::string& bytes, int waitMs = 2000)
      : outcomes_(std::size_t(connections), Failed) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    std::vector<int> fds(std::size_t(connections), -1);
    std::vector<char> report(std::size_t(connections), Failed);
    const int deadlineMs = realTimeMs(waitMs);
    int results[2], hold[2];
    if (::pipe(results) < 0 || ::pipe(hold) < 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      // Only calls that are safe after a fork of a threaded process: everything was made before it.
      ::close(results[0]);
      ::close(hold[1]);
      if (::setgroups(0, nullptr) == 0 && ::setgid(uid) == 0 && ::setuid(uid) == 0) {
        for (std::size_t i = 0; i < fds.size(); ++i) {
          fds[i] = ::socket(AF_UNIX, SOCK_STREAM, 0);
          if (::connect(fds[i], reinterpret_cast<sockaddr*>(&address), sizeof(address)) < 0) {
            report[i] = NotConnected;
            continue;
          }
          report[i] = Silent;
          if (!bytes.empty()) ::send(fds[i], bytes.data(), bytes.size(), MSG_NOSIGNAL);
        }
        settle(fds, report, deadlineMs);
      }
      [[maybe_unused]] auto sent = ::write(results[1], report.data(), report.size());
      char byte;
      while (::read(hold[0], &byte, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(results[1]);
    ::close(hold[0]);
    hold_ = hold[1];
    std::size_t got = 0;
    while (got < report.size()) {
      const ssize_t count = ::read(results[0], report.data() + got, report.size() - got);
      if (count <= 0) break;
      got += std::size_t(count);
    }
    ::close(results[0]);
    if (got == report.size()) outcomes_.assign(report.begin(), report.end());
  }
  ~OtherUser() {
    if (hold_ >= 0) ::close(hold_);
    if (child_ > 0) ::waitpid(child_, nullptr, 0);
  }
  OtherUser(const OtherUser&) = delete;
  OtherUser& operator=(const OtherUser&) = delete;

  std::string outcomes() const { return std::string(outcomes_.begin(), outcomes_.end()); }

 private:
  static long nowMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000 + now.tv_nsec / 1000000;
  }
  static void settle(const std::vector<int>& fds, std::vector<char>& report, int waitMs) {
    const long deadline = nowMs() + waitMs;
    for (;;) {
      pollfd entries[64];
      std::size_t waiting[64], count = 0;
      for (std::size_t i = 0; i < fds.size() && count < 64; ++i)
        if (report[i] == Silent) {
          entries[count] = {fds[i], POLLIN, 0};
          waiting[count++] = i;
        }
      const long left = deadline - nowMs();
      if (count == 0 || left <= 0 || ::poll(entries, count, int(left)) <= 0) return;
      for (std::size_t k = 0; k < count; ++k) {
        if (!entries[k].revents) continue;
        char buffer[256];
        const ssize_t got = ::recv(entries[k].fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (got > 0)
          report[waiting[k]] = Answered;
        else if (got == 0 || errno != EAGAIN)
          report[waiting[k]] = Closed;
      }
    }
  }

  std::vector<char> outcomes_;
  pid_t child_ = -1;
  int hold_ = -1;
};

}  // namespace morvaleq::testing
