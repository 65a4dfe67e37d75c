/*
 * Carries requests to a named service over a Unix socket and brings the answers back, with one I/O
 * thread and one callback queue for each connection. A proxy checks the selector, Core::send()
 * puts a frame in the outbox and wakes the thread, and loop() connects, writes, reads and matches
 * answers to requests by id. A lost peer fails the requests already handed over but lets the
 * connection open again; a refused peer, a malformed frame or invalidate() ends it for good.
 * Requests only queue up until resume() is called.
 */
#include "platform/xpc/connection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/xpc/serial_queue.h"
#include "platform/xpc/unix_socket.h"

namespace morvaleq::xpc {

namespace {
// A released connection still gets this long to hand over what it queued and take its replies.
constexpr auto kFlushOnRelease = std::chrono::seconds(2);
}  // namespace

bool Interface::has(const std::string& selector) const {
  return std::find(selectors.begin(), selectors.end(), selector) != selectors.end();
}

// Shared by the Connection and its I/O thread, so it outlives the Connection while the thread
// flushes. Fields from `state` to `pending` need the mutex; the socket, its buffers and `lastSent`
// are used by the I/O thread without it.
struct Connection::Core : std::enable_shared_from_this<Connection::Core> {
  // Idle means no socket, with a new connect allowed; Invalid is final, as no path leads out of
  // it.
  enum class State { Idle, Connected, Invalid };
  struct Outgoing {
    std::uint64_t id;
    std::string frame;
    ReplyBlock reply;
    ErrorHandler onError;
  };
  struct Pending {
    ReplyBlock reply;
    ErrorHandler onError;
  };

  // Members are initialised in the order of their declaration, so `name` must stay declared above
  // `queue`, which reads it.
  Core(std::string serviceName, int options, std::shared_ptr<ServiceResolver> resolver)
      : name(std::move(serviceName)),
        options(options),
        resolver(std::move(resolver)),
        wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        queue("xpc." + name) {}
  ~Core() {
    if (fd >= 0) ::close(fd);
    if (wakeFd >= 0) ::close(wakeFd);
  }

  const std::string name;
  const int options;
  const std::shared_ptr<ServiceResolver> resolver;
  const int wakeFd;
  std::atomic<bool> released{false};
  std::atomic<std::int64_t> keepaliveMs{kKeepaliveInterval.count()};

  std::mutex mutex;
  State state = State::Idle;
  bool resumed = false;
  bool invalidateRequested = false;
  std::optional<Interface> interface;
  std::function<void()> onInvalidated, onInterrupted;
  // Starts at 1 because deliver() uses 0 for a message without a usable id, which then matches no
  // request.
  std::uint64_t nextId = 1;
  // A request sits in the outbox until its frame enters the write buffer, then in `pending` until
  // its answer or an error. An interruption fails `pending` but keeps the outbox.
  std::deque<Outgoing> outbox;
  std::unordered_map<std::uint64_t, Pending> pending;

  // Owned by the I/O thread.
  int fd = -1;
  std::string writeBuffer;
  FrameDecoder decoder;
  std::chrono::steady_clock::time_point lastSent;

  // Last, so that it stops first: queued work still finds the rest in place.
  SerialQueue queue;

  void wake() {
    // The eventfd keeps its count until it is read, so a wake that comes before the thread reaches
    // poll() is not lost.
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wakeFd, &one, sizeof(one));
  }

  // Runs on the connection's queue. Replies that came are delivered even after
  // the connection was let go, as their requests were sent while it was held;
  // the connection's own handlers are not run any more by then. Queued work
  // holds the core only weakly: its last owner may let go on this very queue,
  // whose thread then goes on with the rest of the work on its own.
  void post(std::function<void()> work) { queue.async(std::move(work)); }
  void postHandler(std::function<void()> handler) {
    queue.async([core = weak_from_this(), handler = std::move(handler)] {
      const auto self = core.lock();
      if (self && !self->released.load()) handler();
    });
  }

  void postErrors(std::vector<ErrorHandler> handlers, const Error& error) {
    for (auto& handler : handlers)
      if (handler) post([handler, error] { handler(error); });
  }

  void send(const std::string& selector, json arguments, ReplyBlock reply, ErrorHandler onError) {
    // The id is taken and the request queued under one lock, so requests go out in the order of
    // their ids. The lock is released before errors are posted or the thread is woken.
    std::unique_lock lock(mutex);
    if (state == State::Invalid) {
      lock.unlock();
      postErrors({onError}, invalidError("the connection is invalid"));
      return;
    }
    const std::uint64_t id = nextId++;
    json message = json::object();
    message["id"] = id;
    message["method"] = selector;
    message["args"] = std::move(arguments);
    // Tells the service whether the caller wants an answer.
    message["reply"] = bool(reply);
    std::string frame = encodeFrame(message);
    if (frame.empty()) {
      lock.unlock();
      postErrors({onError}, Error{Error::ReplyInvalid, "the request " + selector + " is too large to send"});
      return;
    }
    outbox.push_back(Outgoing{id, std::move(frame), std::move(reply), std::move(onError)});
    lock.unlock();
    wake();
  }

  Error invalidError(const std::string& reason) const {
    return Error{Error::ConnectionInvalid,
                 "The connection to service named " + name + " was invalidated: " + reason + "."};
  }

  // Called without the mutex, because starting a service can take seconds; callers can go on
  // queueing requests meanwhile.
  int establish(Error* error) {
    const std::string path = resolver->socketPath(name);
    int socket = connectUnixSocket(path);
    if (socket < 0) {
      if (!resolver->startService(name)) {
        *error = invalidError("no job for it could be started");
        return -1;
      }
      socket = connectUnixSocket(path);
      if (socket < 0) {
        *error = invalidError(std::string("it does not accept connections (") + std::strerror(errno) + ")");
        return -1;
      }
    }
    // Nothing goes out before the peer is known to be the service's own user.
    const auto peer = peerCredentials(socket);
    // The uid must match exactly: with user 1000 expected, even a peer running as root is refused.
    const uid_t expected = resolver->expectedPeerUid(name);
    if (!peer || peer->uid != expected) {
      ::close(socket);
      *error = invalidError("its peer runs as user " +
                            (peer ? std::to_string(peer->uid) : std::string("unknown")) + ", not as user " +
                            std::to_string(expected));
      return -1;
    }
    // readAvailable() and writePending() loop until the socket would block, so on a blocking
    // socket they would stall the thread.
    setNonBlocking(socket);
    return socket;
  }

  void closeSocket() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    // Half a frame, read or unsent, means nothing on the next socket and would garble its stream.
    writeBuffer.clear();
    decoder.reset();
  }

  void invalidateWith(const Error& error) {
    closeSocket();
    std::vector<ErrorHandler> errors;
    std::function<void()> handler;
    {
      std::lock_guard lock(mutex);
      // The state changes and the queues are emptied under one lock. A concurrent send() therefore
      // either has its request failed here or sees Invalid and reports the error itself, not both.
      if (state == State::Invalid) return;
      state = State::Invalid;
      for (auto& [id, request] : pending) errors.push_back(std::move(request.onError));
      for (auto& request : outbox) errors.push_back(std::move(request.onError));
      pending.clear();
      outbox.clear();
      handler = onInvalidated;
    }
    // Request errors are queued ahead of the invalidation handler, so they come first.
    postErrors(std::move(errors), error);
    if (handler) postHandler(handler);
  }

  void interrupted() {
    closeSocket();
    std::vector<ErrorHandler> errors;
    std::function<void()> handler;
    {
      std::lock_guard lock(mutex);
      // Back to Idle with the outbox untouched, so loop() connects again at once if requests are
      // waiting. Those in `pending` are failed, not repeated, since the service may already have
      // acted on them.
      state = State::Idle;
      for (auto& [id, request] : pending) errors.push_back(std::move(request.onError));
      pending.clear();
      handler = onInterrupted;
    }
    postErrors(std::move(errors), Error{Error::ConnectionInterrupted,
                                        "The connection to service named " + name + " was interrupted."});
    if (handler) postHandler(handler);
  }

  void deliver(const json& message) {
    // A missing, negative or non-integer id becomes 0.
    const auto id = message.value("id", json()).is_number_unsigned() ? message["id"].get<std::uint64_t>() : 0;
    ReplyBlock reply;
    {
      std::lock_guard lock(mutex);
      auto it = pending.find(id);
      if (it == pending.end()) return;  // not ours, or its error was already reported
      reply = std::move(it->second.reply);
      // Erased before the reply is posted, so a second message with the same id finds nothing and
      // is dropped.
      pending.erase(it);
    }
    // An answer without an array under "reply" still runs the block, with an empty array.
    json values = message.contains("reply") && message["reply"].is_array() ? message["reply"] : json::array();
    if (reply) post([reply, values = std::move(values)] { reply(values); });
  }

  // Reads what the socket has; false when the peer went away or broke the protocol.
  bool readAvailable() {
    char buffer[64 * 1024];
    for (;;) {
      // A count of 0 means that the peer closed the socket; it passes both errno tests and ends as
      // an interruption.
      const ssize_t count = ::read(fd, buffer, sizeof(buffer));
      if (count > 0) {
        if (!decoder.feed(buffer, std::size_t(count))) {
          invalidateWith(invalidError("its peer sent a malformed frame (" + decoder.error() + ")"));
          return false;
        }
        while (auto message = decoder.next()) deliver(*message);
        continue;
      }
      if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (count < 0 && errno == EINTR) continue;
      interrupted();
      return false;
    }
  }

  bool writePending() {
    while (!writeBuffer.empty()) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that could
      // end the process. If 4 of 10 bytes are taken, the other 6 stay in front for the next round.
      const ssize_t count = ::send(fd, writeBuffer.data(), writeBuffer.size(), MSG_NOSIGNAL);
      if (count > 0) {
        writeBuffer.erase(0, std::size_t(count));
        lastSent = std::chrono::steady_clock::now();
        continue;
      }
      // True with bytes left over means that the socket is full; loop() then waits for POLLOUT.
      if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (count < 0 && errno == EINTR) continue;
      interrupted();
      return false;
    }
    return true;
  }

  std::chrono::steady_clock::time_point keepaliveDue() const {
    return lastSent + std::chrono::milliseconds(keepaliveMs.load());
  }

  // Takes its share by value, which keeps the core alive for as long as the detached thread runs.
  static void run(std::shared_ptr<Core> self) { self->loop(); }

  void loop() {
    std::optional<std::chrono::steady_clock::time_point> flushDeadline;
    for (;;) {
      bool connect = false;
      bool invalidateNow = false;
      {
        std::lock_guard lock(mutex);
        if (released.load()) {
          // The time starts when the thread first sees the release, and later rounds keep the same
          // deadline.
          if (!flushDeadline) flushDeadline = std::chrono::steady_clock::now() + kFlushOnRelease;
          // What was sent before is still handed over and answered, for a while.
          const bool done = writeBuffer.empty() && outbox.empty() && pending.empty();
          // A released connection is not opened anew, so without a socket there is nothing left to
          // wait for.
          if (fd < 0 || done || std::chrono::steady_clock::now() > *flushDeadline) break;
        }
        // The request flag stays set, so without the test for Invalid the `continue` below would
        // spin forever.
        invalidateNow = invalidateRequested && state != State::Invalid;
        // Connecting waits for the first queued request, so an unused connection does not start
        // its service.
        connect = !invalidateNow && !released.load() && fd < 0 && state == State::Idle && resumed &&
                  !outbox.empty();
      }
      if (invalidateNow) {
        invalidateWith(invalidError("it was invalidated by its client"));
        continue;
      }
      if (connect) {
        Error error;
        const int socket = establish(&error);
        if (socket < 0) {
          invalidateWith(error);
          continue;
        }
        fd = socket;
        // Counts the keepalive interval from the connect, before anything has been sent.
        lastSent = std::chrono::steady_clock::now();
        std::lock_guard lock(mutex);
        state = State::Connected;
      }
      if (fd >= 0) {
        // A peer that has gone is noticed before new requests are written to it,
        // so that they go to the service's next process instead of being lost.
        pollfd peer{fd, POLLIN, 0};
        if (::poll(&peer, 1, 0) > 0 && (peer.revents & (POLLIN | POLLHUP | POLLERR)) && !readAvailable())
          continue;
      }
      if (fd >= 0) {
        std::lock_guard lock(mutex);
        while (!outbox.empty()) {
          auto& request = outbox.front();
          // A request with neither block has nobody to tell, so it is not tracked once it is
          // written.
          if (request.reply || request.onError)
            pending.emplace(request.id, Pending{std::move(request.reply), std::move(request.onError)});
          writeBuffer += request.frame;
          outbox.pop_front();
        }
      }
      // A quiet session tells the service that it is still there, before the service's idle limit ends it.
      if (fd >= 0 && writeBuffer.empty() && std::chrono::steady_clock::now() >= keepaliveDue())
        writeBuffer = encodeFrame(keepaliveMessage());
      if (fd >= 0 && !writePending()) continue;

      // A released connection wakes every 50 ms at the latest to check its deadline; otherwise -1
      // waits until something happens.
      int timeout = released.load() ? 50 : -1;
      if (fd >= 0 && writeBuffer.empty()) {
        // Rounded up, since 0.4 ms cut to 0 would make poll() return at once, again and again,
        // until the keepalive is due.
        const auto wait =
            std::chrono::ceil<std::chrono::milliseconds>(keepaliveDue() - std::chrono::steady_clock::now());
        // An overdue keepalive gives 0, and the cap of one day, 86,400,000 ms, keeps the value
        // within an int. With 30,000 ms to go, a released connection still waits only 50.
        const int ms = int(std::clamp<long long>(wait.count(), 0, 24LL * 3600 * 1000));
        timeout = timeout < 0 ? ms : std::min(timeout, ms);
      }
      // POLLOUT is asked for only while bytes are left, because an idle socket is nearly always
      // writable and would keep the loop busy.
      pollfd fds[2] = {{wakeFd, POLLIN, 0}, {fd, short(POLLIN | (writeBuffer.empty() ? 0 : POLLOUT)), 0}};
      const int ready = ::poll(fds, fd >= 0 ? 2 : 1, timeout);
      // After a signal `revents` is still 0 in both entries, so the tests below do nothing and the
      // loop goes round again.
      if (ready < 0 && errno != EINTR) break;
      if (fds[0].revents & POLLIN) {
        std::uint64_t count;
        // Ends because the eventfd is non-blocking: the first read takes the whole count, the next
        // one fails.
        while (::read(wakeFd, &count, sizeof(count)) > 0) {
        }
      }
      if (fd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
        if (!readAvailable()) continue;
      }
    }
    closeSocket();
  }
};

std::shared_ptr<Connection> Connection::create(std::string machServiceName, int options,
                                               std::shared_ptr<ServiceResolver> resolver) {
  std::shared_ptr<Connection> connection(new Connection());
  connection->core_ = std::make_shared<Core>(std::move(machServiceName), options, std::move(resolver));
  // The I/O thread owns a share of the core and ends once the connection is let go.
  std::thread(&Core::run, connection->core_).detach();
  return connection;
}

Connection::~Connection() {
  // Set before the wake, so that the woken thread sees it. The destructor does not wait for the
  // flush.
  core_->released.store(true);
  core_->wake();
}

const std::string& Connection::serviceName() const { return core_->name; }
int Connection::options() const { return core_->options; }

void Connection::setRemoteObjectInterface(Interface interface) {
  std::lock_guard lock(core_->mutex);
  core_->interface = std::move(interface);
}

void Connection::setInvalidationHandler(std::function<void()> handler) {
  std::lock_guard lock(core_->mutex);
  core_->onInvalidated = std::move(handler);
}

void Connection::setInterruptionHandler(std::function<void()> handler) {
  std::lock_guard lock(core_->mutex);
  core_->onInterrupted = std::move(handler);
}

void Connection::setKeepaliveIntervalForTesting(std::chrono::milliseconds interval) {
  core_->keepaliveMs.store(interval.count());
  // The thread may be asleep on a timeout worked out from the old interval, so it is woken to
  // compute a new one.
  core_->wake();
}

void Connection::resume() {
  {
    std::lock_guard lock(core_->mutex);
    core_->resumed = true;
  }
  core_->wake();
}

void Connection::invalidate() {
  {
    std::lock_guard lock(core_->mutex);
    // Only a request: the I/O thread closes the socket and posts the errors later, so this can
    // return before any handler has run.
    core_->invalidateRequested = true;
  }
  core_->wake();
}

std::shared_ptr<RemoteObjectProxy> Connection::remoteObjectProxyWithErrorHandler(ErrorHandler handler) {
  // The proxy shares ownership, so the connection is not released while a proxy to it exists.
  return std::make_shared<RemoteObjectProxy>(shared_from_this(), std::move(handler));
}

RemoteObjectProxy::RemoteObjectProxy(std::shared_ptr<Connection> connection, ErrorHandler errorHandler)
    : connection_(std::move(connection)), errorHandler_(std::move(errorHandler)) {}

bool RemoteObjectProxy::conformsTo(const std::string& protocol) const {
  std::lock_guard lock(connection_->core_->mutex);
  return connection_->core_->interface && connection_->core_->interface->protocol == protocol;
}

void RemoteObjectProxy::send(const std::string& selector, json arguments, ReplyBlock reply) {
  auto& core = *connection_->core_;
  bool known;
  {
    std::lock_guard lock(core.mutex);
    // Checked in a scope of its own, because core.send() locks the same mutex, which is not
    // recursive. With no interface set, every selector counts as unknown.
    known = core.interface && core.interface->has(selector);
  }
  if (!known) {
    // Reported through the queue like other errors, so the handler does not run inside the
    // caller's send().
    core.postErrors({errorHandler_},
                    Error{Error::ReplyInvalid, "the remote interface has no request " + selector});
    return;
  }
  core.send(selector, std::move(arguments), std::move(reply), errorHandler_);
}

}  // namespace morvaleq::xpc
