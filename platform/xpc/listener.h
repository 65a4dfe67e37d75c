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
#include <string>

#include "platform/xpc/frame.h"
#include "platform/xpc/unix_socket.h"

namespace morvaleq::xpc {

class Listener {
 public:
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
  // Who may talk to the service. By default the listener's own user, or
  // anyone while it runs as root.
  void setPeerCheck(std::function<bool(const PeerCredentials&)> check) { peerCheck_ = std::move(check); }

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
  };
  void accept();
  bool readFrom(std::uint64_t id, Client& client);
  void flush(std::uint64_t id);
  void drop(std::uint64_t id);
  void send(std::uint64_t client, std::uint64_t requestId, json values);

  std::string path_;
  int listenFd_ = -1;
  int wakeFd_ = -1;
  std::atomic<bool> stopping_{false};
  Handler handler_;
  std::function<bool(const PeerCredentials&)> peerCheck_;
  std::uint64_t nextClient_ = 1;
  std::map<std::uint64_t, Client> clients_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> timers_;
};

}  // namespace morvaleq::xpc
