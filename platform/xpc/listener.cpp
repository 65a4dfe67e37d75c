#include "platform/xpc/listener.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace morvaleq::xpc {

Listener::Listener(std::string socketPath)
    : path_(std::move(socketPath)), wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  const uid_t self = ::geteuid();
  peerCheck_ = [self](const PeerCredentials& peer) { return self == 0 || peer.uid == self; };
}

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
  listenFd_ = listenUnixSocket(path_, error);
  if (listenFd_ < 0) return false;
  setNonBlocking(listenFd_);
  return true;
}

void Listener::after(int delayMs, std::function<void()> work) {
  timers_.emplace(std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs), std::move(work));
}

void Listener::stop() {
  stopping_.store(true);
  const std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof(one));
}

void Listener::accept() {
  for (;;) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    const auto peer = peerCredentials(fd);
    if (!peer || !peerCheck_(*peer)) {
      ::close(fd);
      continue;
    }
    Client client;
    client.fd = fd;
    client.peer = *peer;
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
      client.writeBuffer.erase(0, std::size_t(count));
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    } else {
      drop(id);
      return;
    }
  }
}

bool Listener::readFrom(std::uint64_t id, Client& client) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t count = ::read(client.fd, buffer, sizeof(buffer));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    // A client that leaves or breaks the frame protocol loses its connection.
    if (count <= 0 || !client.decoder.feed(buffer, std::size_t(count))) return false;
    std::vector<json> messages;
    while (auto message = client.decoder.next()) messages.push_back(std::move(*message));
    for (auto& message : messages) {
      Request request;
      request.client = id;
      request.peer = client.peer;
      request.id = message.value("id", json()).is_number_unsigned() ? message["id"].get<std::uint64_t>() : 0;
      request.method =
          message.value("method", json()).is_string() ? message["method"].get<std::string>() : "";
      if (message.contains("args") && message["args"].is_array()) request.arguments = message["args"];
      request.wantsReply = message.value("reply", json()).is_boolean() && message["reply"].get<bool>();
      auto answered = std::make_shared<bool>(false);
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

void Listener::run() {
  while (!stopping_.load()) {
    std::vector<pollfd> fds;
    std::vector<std::uint64_t> ids;
    fds.push_back({wakeFd_, POLLIN, 0});
    fds.push_back({listenFd_, POLLIN, 0});
    for (auto& [id, client] : clients_) {
      fds.push_back({client.fd, short(POLLIN | (client.writeBuffer.empty() ? 0 : POLLOUT)), 0});
      ids.push_back(id);
    }
    int timeout = -1;
    if (!timers_.empty()) {
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
          timers_.begin()->first - std::chrono::steady_clock::now());
      timeout = int(std::max<long long>(0, wait.count()));
    }
    const int ready = ::poll(fds.data(), fds.size(), timeout);
    if (ready < 0 && errno != EINTR) return;
    if (fds[0].revents & POLLIN) {
      std::uint64_t count;
      while (::read(wakeFd_, &count, sizeof(count)) > 0) {
      }
    }
    if (fds[1].revents & POLLIN) accept();
    for (std::size_t i = 0; i < ids.size(); ++i) {
      auto it = clients_.find(ids[i]);
      if (it == clients_.end()) continue;
      const short events = fds[i + 2].revents;
      if (events & POLLOUT) flush(ids[i]);
      it = clients_.find(ids[i]);
      if (it == clients_.end()) continue;
      if ((events & (POLLIN | POLLHUP | POLLERR)) && !readFrom(ids[i], it->second)) drop(ids[i]);
    }
    const auto now = std::chrono::steady_clock::now();
    while (!timers_.empty() && timers_.begin()->first <= now) {
      auto work = std::move(timers_.begin()->second);
      timers_.erase(timers_.begin());
      work();
    }
  }
}

}  // namespace morvaleq::xpc
