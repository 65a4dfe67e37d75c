/*
 * Serves a Unix-domain socket from a single poll loop. run() accepts permitted peers, reads their
 * frames, passes requests to the handler and writes replies, then drops idle clients and runs due
 * timers. Client state, buffers and timers have no lock, so everything but stop() and wake()
 * belongs on the loop's thread once it runs. A handler's reply can end up dropping a client, which
 * is why clients are looked up by id again after such calls. listen() must succeed before run().
 */
#include "platform/xpc/listener.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace morvaleq::xpc {

Listener::Listener(std::string socketPath)
    : path_(std::move(socketPath)), wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), self_(::geteuid()) {}

Listener::~Listener() {
  for (auto& [id, client] : clients_) ::close(client.fd);
  if (listenFd_ >= 0) {
    // The path goes first, while it is still ours: once the socket is closed a
    // successor may already have bound a new one there.
    ::unlink(path_.c_str());
    ::close(listenFd_);
  }
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool Listener::listen(std::string* error) {
  // An owner is passed on just when it differs from the listener's user, since the socket file
  // belongs to that user anyway.
  const std::optional<uid_t> owner =
      allowedUser_ && *allowedUser_ != self_ ? allowedUser_ : std::optional<uid_t>();
  listenFd_ = listenUnixSocket(path_, error, 0600, owner);
  if (listenFd_ < 0) return false;
  // accept() loops until no connection is waiting; on a blocking socket its last call would stall
  // the whole loop.
  setNonBlocking(listenFd_);
  return true;
}

void Listener::after(int delayMs, std::function<void()> work) {
  // Timers with the same due time run in the order they were added, as a multimap keeps equal keys
  // in insertion order. Nothing wakes the loop here, so the call belongs on its thread or before
  // run().
  timers_.emplace(std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs), std::move(work));
}

void Listener::stop() {
  // The flag is set before the wake-up, so the loop finds it when poll returns. The eventfd keeps
  // its count, so a stop between the loop's check and its poll is not lost.
  stopping_.store(true);
  wake();
}

void Listener::wake() {
  const std::uint64_t one = 1;
  // The result can be ignored: if the counter is too full to add to, the descriptor is already
  // readable and the loop wakes anyway.
  [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof(one));
}

void Listener::report(const std::string& problem) const {
  if (problemLog_) problemLog_(problem);
}

bool Listener::allows(const PeerCredentials& peer) const {
  return peer.uid == 0 || peer.uid == self_ || (allowedUser_ && peer.uid == *allowedUser_);
}

std::size_t Listener::clientsOf(uid_t user) const {
  return std::size_t(std::count_if(clients_.begin(), clients_.end(),
                                   [user](const auto& entry) { return entry.second.peer.uid == user; }));
}

void Listener::accept() {
  for (;;) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    const auto peer = peerCredentials(fd);
    if (!peer || !allows(*peer)) {
      report("a client of process " + (peer ? std::to_string(peer->pid) : std::string("unknown")) +
             " was refused: its user " + (peer ? std::to_string(peer->uid) : std::string("unknown")) +
             " may not use the service");
      ::close(fd);
      continue;
    }
    // The new client is not in the map yet, so with a limit of 32 the 33rd connection of a user is
    // the first one refused.
    if (clientsOf(peer->uid) >= limits_.maxClientsPerUser) {
      report("a client of process " + std::to_string(peer->pid) +
             " was refused: " + std::to_string(limits_.maxClientsPerUser) + " clients of user " +
             std::to_string(peer->uid) + " are connected already");
      ::close(fd);
      continue;
    }
    Client client;
    client.fd = fd;
    client.peer = *peer;
    // Connecting counts as the first input, so a client that never speaks also runs into the idle
    // limit.
    client.lastInput = now_();
    // Ids count up and are not reused, unlike descriptors, so a late reply cannot reach a newer
    // client that got the same descriptor.
    clients_.emplace(nextClient_++, std::move(client));
  }
}

void Listener::drop(std::uint64_t id) {
  auto it = clients_.find(id);
  if (it == clients_.end()) return;
  ::close(it->second.fd);
  clients_.erase(it);
}

void Listener::send(std::uint64_t clientId, std::uint64_t requestId, json values) {
  auto it = clients_.find(clientId);
  if (it == clients_.end()) return;
  json message = json::object();
  message["id"] = requestId;
  message["reply"] = std::move(values);
  it->second.writeBuffer += encodeFrame(message);
  // The check counts the reply just added and comes before any attempt to write it.
  if (it->second.writeBuffer.size() > limits_.maxPendingOutputBytes) {
    report("a client of process " + std::to_string(it->second.peer.pid) +
           " was dropped: it reads no replies (" + std::to_string(it->second.writeBuffer.size()) +
           " bytes waiting)");
    drop(clientId);
    return;
  }
  // Most of the time the socket has room and the reply leaves at once; what does not fit waits for
  // POLLOUT in run().
  flush(clientId);
}

void Listener::flush(std::uint64_t id) {
  auto it = clients_.find(id);
  if (it == clients_.end()) return;
  Client& client = it->second;
  while (!client.writeBuffer.empty()) {
    const ssize_t count =
        ::send(client.fd, client.writeBuffer.data(), client.writeBuffer.size(), MSG_NOSIGNAL);
    if (count > 0) {
      // A send may take part of the buffer: if 1000 of 3000 bytes go out, the remaining 2000 move
      // to the front for the next round.
      client.writeBuffer.erase(0, std::size_t(count));
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    } else {
      // drop() destroys the Client behind the reference, so nothing may touch it afterwards.
      drop(id);
      return;
    }
  }
}

// Reads until the socket is empty. False asks the caller to drop the client; true means there is
// nothing left to do, including when the client was already dropped during a handler call.
bool Listener::readFrom(std::uint64_t id, Client& client) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t count = ::read(client.fd, buffer, sizeof(buffer));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    // A client that leaves or breaks the frame protocol loses its connection.
    if (count <= 0) return false;
    // Any bytes postpone the idle deadline, be it a keepalive or part of a frame.
    client.lastInput = now_();
    if (!client.decoder.feed(buffer, std::size_t(count))) {
      report("a client of process " + std::to_string(client.peer.pid) +
             " was dropped: " + client.decoder.error());
      return false;
    }
    // The messages are moved out of the decoder first, because a handler may drop this client and
    // destroy the decoder with it.
    std::vector<json> messages;
    while (auto message = client.decoder.next())
      if (!isKeepalive(*message)) messages.push_back(std::move(*message));
    for (auto& message : messages) {
      Request request;
      request.client = id;
      request.peer = client.peer;
      // An id that is missing or not an unsigned number, such as -3 or a string, becomes 0. Other
      // fields of the wrong type likewise fall back to an empty method, no arguments or no reply.
      request.id = message.value("id", json()).is_number_unsigned() ? message["id"].get<std::uint64_t>() : 0;
      request.method =
          message.value("method", json()).is_string() ? message["method"].get<std::string>() : "";
      if (message.contains("args") && message["args"].is_array()) request.arguments = message["args"];
      request.wantsReply = message.value("reply", json()).is_boolean() && message["reply"].get<bool>();
      // The flag is shared because copies of a std::function copy its captures; with a plain bool
      // each copy could answer once.
      auto answered = std::make_shared<bool>(false);
      // The client is captured by id, since it may be gone when the reply comes. The listener is
      // captured by pointer and must outlive the reply's use.
      Reply reply = [this, id, requestId = request.id, wants = request.wantsReply, answered](json values) {
        if (*answered || !wants) return;
        *answered = true;
        send(id, requestId, std::move(values));
      };
      if (handler_) handler_(request, std::move(reply));
      // The handler may have dropped this client (or others); stop reading from a closed one.
      if (!clients_.contains(id)) return true;
    }
  }
}

std::optional<Listener::TimePoint> Listener::nextIdleDeadline() const {
  std::optional<TimePoint> first;
  for (const auto& [id, client] : clients_) {
    const TimePoint due = client.lastInput + limits_.idleTimeout;
    if (!first || due < *first) first = due;
  }
  return first;
}

void Listener::dropIdleClients() {
  const TimePoint now = now_();
  // Ids are collected first, as drop() erases from the map this loop walks.
  std::vector<std::uint64_t> idle;
  for (const auto& [id, client] : clients_)
    if (now - client.lastInput >= limits_.idleTimeout) idle.push_back(id);
  for (const std::uint64_t id : idle) {
    report("a client of process " + std::to_string(clients_[id].peer.pid) +
           " was dropped: it sent nothing for " + std::to_string(limits_.idleTimeout.count()) + " ms");
    drop(id);
  }
}

void Listener::run() {
  while (!stopping_.load()) {
    std::vector<pollfd> fds;
    std::vector<std::uint64_t> ids;
    fds.push_back({wakeFd_, POLLIN, 0});
    fds.push_back({listenFd_, POLLIN, 0});
    for (auto& [id, client] : clients_) {
      fds.push_back({client.fd, short(POLLIN | (client.writeBuffer.empty() ? 0 : POLLOUT)), 0});
      // Keeps ids parallel to fds: ids[i] belongs to fds[i + 2], after the wake and listening
      // descriptors.
      ids.push_back(id);
    }
    // Stays -1, an endless wait, when there is neither a timer nor a client.
    int timeout = -1;
    auto waitUntil = [&](TimePoint due, TimePoint now) {
      // The cast cuts off fractions, so one is added to avoid waking early: 2.7 ms becomes 3. A
      // time already past clamps to 0, and a wait is at most one day, which fits an int.
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count() + 1;
      const int ms = int(std::clamp<long long>(wait, 0, 24LL * 3600 * 1000));
      timeout = timeout < 0 ? ms : std::min(timeout, ms);
    };
    if (!timers_.empty()) waitUntil(timers_.begin()->first, std::chrono::steady_clock::now());
    // Idle deadlines are measured on the replaceable clock and timers on the real one, so each is
    // compared with its own now.
    if (const auto idle = nextIdleDeadline()) waitUntil(*idle, now_());
    const int ready = ::poll(fds.data(), fds.size(), timeout);
    if (ready < 0 && errno != EINTR) return;
    if (fds[0].revents & POLLIN) {
      std::uint64_t count;
      // Reading resets the counter; left unread, it would make each later poll return at once.
      while (::read(wakeFd_, &count, sizeof(count)) > 0) {
      }
    }
    if (fds[1].revents & POLLIN) accept();
    for (std::size_t i = 0; i < ids.size(); ++i) {
      auto it = clients_.find(ids[i]);
      // A handler run for an earlier client in this round may have dropped this one.
      if (it == clients_.end()) continue;
      const short events = fds[i + 2].revents;
      if (events & POLLOUT) flush(ids[i]);
      // flush() may have dropped the client, which would leave the iterator dangling.
      it = clients_.find(ids[i]);
      if (it == clients_.end()) continue;
      // Hang-ups and errors also go through a read, so that requests sent just before the client
      // left are still handled.
      if ((events & (POLLIN | POLLHUP | POLLERR)) && !readFrom(ids[i], it->second)) drop(ids[i]);
    }
    // Comes after the reads, so input that arrived in this round counts before a client is judged
    // idle.
    dropIdleClients();
    const auto now = std::chrono::steady_clock::now();
    while (!timers_.empty() && timers_.begin()->first <= now) {
      // The timer is taken out before it runs, because the work may add timers itself.
      auto work = std::move(timers_.begin()->second);
      timers_.erase(timers_.begin());
      work();
    }
  }
}

}  // namespace morvaleq::xpc
