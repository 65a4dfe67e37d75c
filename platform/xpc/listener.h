// The service side of XPC connections: accepts clients on a Unix-domain
// socket and hands each request to one handler, on the thread that runs the
// listener's loop. Replies may be given later (from that same thread).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/xpc/frame.h"
#include "platform/xpc/unix_socket.h"

namespace morvaleq::xpc {

class Listener {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // What a client, and the clients of one user, may hold of the service. A
  // client past a limit is dropped.
  struct Limits {
    // Replies waiting for a client that does not read them.
    std::size_t maxPendingOutputBytes = 4 * std::size_t(kMaxFrameBytes);
    // Connections of one user at once; further ones of that user are closed
    // at once, so that no user's clients take the slots of another.
    std::size_t maxClientsPerUser = 32;
    // A client that has sent nothing for this long, whether it spoke before
    // or not. One that keeps its connection as a session sends keepalives.
    std::chrono::milliseconds idleTimeout = kIdleLimit;
  };

  struct Request {
    std::uint64_t client = 0;
    std::uint64_t id = 0;
    std::string method;
    json arguments = json::array();
    bool wantsReply = false;
    PeerCredentials peer;
  };
  // Sends the reply's values (a JSON array); only the first call counts, and
  // a client that has gone meanwhile gets nothing.
  using Reply = std::function<void(json values)>;
  using Handler = std::function<void(const Request& request, Reply reply)>;

  explicit Listener(std::string socketPath);
  // Closes every client and removes the socket file.
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  bool listen(std::string* error);
  void setHandler(Handler handler) { handler_ = std::move(handler); }
  // Root and the listener's own user may talk to the service, and `user`
  // when given: the socket file is then that user's, mode 0600, so that they
  // can connect and nobody else can. Every other peer is closed before
  // anything of it is read. Set before listen().
  void allowUser(uid_t user) { allowedUser_ = user; }
  bool allows(const PeerCredentials& peer) const;
  void setLimits(const Limits& limits) { limits_ = limits; }
  // Where the listener reports a client it refused or dropped, and why.
  void setProblemLog(std::function<void(const std::string&)> log) { problemLog_ = std::move(log); }
  // Replaces the clock of the idle limit (tests); wake() makes the loop look again.
  void setClockForTesting(std::function<TimePoint()> now) { now_ = std::move(now); }
  void wake();

  // Runs `work` on the loop's thread after `delayMs`.
  void after(int delayMs, std::function<void()> work);
  std::size_t clientCount() const { return clients_.size(); }
  const std::string& socketPath() const { return path_; }

  // Serves until stop(); stop() may be called from any thread.
  void run();
  void stop();

 private:
  struct Client {
    int fd = -1;
    PeerCredentials peer;
    FrameDecoder decoder;
    std::string writeBuffer;
    TimePoint lastInput;
  };
  void accept();
  bool readFrom(std::uint64_t id, Client& client);
  void flush(std::uint64_t id);
  void drop(std::uint64_t id);
  void send(std::uint64_t client, std::uint64_t requestId, json values);
  void report(const std::string& problem) const;
  std::size_t clientsOf(uid_t user) const;
  void dropIdleClients();
  std::optional<TimePoint> nextIdleDeadline() const;

  std::string path_;
  int listenFd_ = -1;
  int wakeFd_ = -1;
  std::atomic<bool> stopping_{false};
  Handler handler_;
  const uid_t self_;
  std::optional<uid_t> allowedUser_;
  Limits limits_;
  std::function<void(const std::string&)> problemLog_;
  std::function<TimePoint()> now_ = [] { return std::chrono::steady_clock::now(); };
  std::uint64_t nextClient_ = 1;
  std::map<std::uint64_t, Client> clients_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> timers_;
};

}  // namespace morvaleq::xpc
