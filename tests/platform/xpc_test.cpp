// The XPC layer: frames, connections against an in-process service, the
// meaning of invalidation and interruption, and the peer check.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/xpc/connection.h"
#include "platform/xpc/frame.h"
#include "platform/xpc/listener.h"
#include "platform/xpc/unix_socket.h"
#include "tests/support/fake_system.h"
#include "tests/support/other_user.h"
#include "tests/support/wait.h"

using namespace morvaleq;
using morvaleq::testing::FixedResolver;
using morvaleq::testing::kOtherStrangerUid;
using morvaleq::testing::kStrangerUid;
using morvaleq::testing::OtherUser;
using morvaleq::testing::pumpUntil;
using morvaleq::testing::realTimeMs;
using xpc::json;

namespace {

// The length that precedes each frame's body, four bytes with the highest first: 300 becomes 0, 0,
// 1, 44. Tests use it to announce lengths that encodeFrame would not produce.
std::string header(std::uint32_t length) {
  return std::string{char(length >> 24), char((length >> 16) & 0xff), char((length >> 8) & 0xff),
                     char(length & 0xff)};
}

// A service on its own thread that answers "echo" with its arguments and
// "hang" never.
class EchoService {
 public:
  // The order matters: `configure` runs before listen(), because the allowed user decides who owns
  // the socket file, and the thread starts last, when the handler and the log are in place.
  // Clients that connect before run() wait in the socket's queue.
  explicit EchoService(std::string path, const std::function<void(xpc::Listener&)>& configure = {})
      : listener_(std::move(path)) {
    listener_.setProblemLog([this](const std::string& problem) {
      std::lock_guard lock(mutex_);
      problems_.push_back(problem);
    });
    if (configure) configure(listener_);
    std::string error;
    listening_ = listener_.listen(&error);
    listener_.setHandler([this](const xpc::Listener::Request& request, xpc::Listener::Reply reply) {
      {
        // The method is noted before the reply goes out, so a client that has its answer finds the
        // request in methods(). The lock is released first and is not held during the reply.
        std::lock_guard lock(mutex_);
        methods_.push_back(request.method);
      }
      // Any other method, "hang" among them, is recorded and left without an answer.
      if (request.method == "echo") reply(request.arguments);
    });
    thread_ = std::thread([this] { listener_.run(); });
  }
  // run() has to return before the join can, and the join has to come before the members go, since
  // the thread uses the listener, the mutex and both lists.
  ~EchoService() {
    listener_.stop();
    thread_.join();
  }
  bool listening() const { return listening_; }
  // Returns a copy made under the lock, because the service thread may add to the list at any
  // time.
  std::vector<std::string> methods() const {
    std::lock_guard lock(mutex_);
    return methods_;
  }
  std::vector<std::string> problems() const {
    std::lock_guard lock(mutex_);
    return problems_;
  }
  // Makes the service's loop take a turn, so that it notices a test clock that was moved by hand.
  void wake() { listener_.wake(); }

 private:
  xpc::Listener listener_;
  bool listening_ = false;
  mutable std::mutex mutex_;
  std::vector<std::string> methods_;
  std::vector<std::string> problems_;
  std::thread thread_;
};

// What a connection's handlers saw. They run on another thread, so the log has a mutex, and the
// counts are atomic so that a test can poll them. The handlers keep a reference, so a test
// declares its Events before the connection and thereby destroys it afterwards.
struct Events {
  std::mutex mutex;
  std::vector<std::string> log;
  std::atomic<int> invalidated{0}, interrupted{0};
  void add(const std::string& entry) {
    std::lock_guard lock(mutex);
    log.push_back(entry);
  }
  std::vector<std::string> entries() {
    std::lock_guard lock(mutex);
    return log;
  }
};

// The requests a proxy may send; a name not listed here fails on the client's side.
xpc::Interface echoInterface() { return xpc::Interface{"Echo", {"echo", "hang"}}; }

std::shared_ptr<xpc::Connection> connect(std::shared_ptr<xpc::ServiceResolver> resolver, Events& events) {
  auto connection = xpc::Connection::create("test.echo", 0, std::move(resolver));
  connection->setRemoteObjectInterface(echoInterface());
  // The count goes up last: a test that has seen it may end, and its events with it.
  connection->setInvalidationHandler([&events] {
    events.add("invalidated");
    ++events.invalidated;
  });
  connection->setInterruptionHandler([&events] {
    events.add("interrupted");
    ++events.interrupted;
  });
  // Comes after the handlers are set, so that no event can arrive before there is someone to take
  // it.
  connection->resume();
  return connection;
}

class XpcConnectionTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  // Built from `dir`, which must therefore stay declared before it.
  std::string path = dir.filePath(QStringLiteral("echo.socket")).toStdString();
};

}  // namespace

TEST(XpcFrames, MessagesSurviveAnySplitOfTheStream) {
  const std::string stream = xpc::encodeFrame(json{{"id", 1}, {"method", "a"}}) +
                             xpc::encodeFrame(json{{"id", 2}, {"text", std::string(3000, 'x')}});
  // One byte at a time splits every length, 3 and 5 cut across its four bytes, and 4096 is more
  // than the whole stream, so both frames arrive in one feed.
  for (std::size_t chunk : {std::size_t(1), std::size_t(3), std::size_t(5), std::size_t(4096)}) {
    xpc::FrameDecoder decoder;
    std::vector<json> messages;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
      ASSERT_TRUE(decoder.feed(stream.data() + at, std::min(chunk, stream.size() - at)));
      while (auto message = decoder.next()) messages.push_back(*message);
    }
    ASSERT_EQ(messages.size(), 2u) << "chunk " << chunk;
    EXPECT_EQ(messages[0]["method"], "a");
    EXPECT_EQ(messages[1]["text"].get<std::string>().size(), 3000u);
  }
}

TEST(XpcFrames, ABadLengthOrBodyIsRefusedBeforeAnyRoomIsMade) {
  struct Case {
    const char* name;
    std::string bytes;
    bool lengthRefused;
  };
  // The first four must be refused on the length alone. The last two have a correct length, 3 and
  // 2, and fail only once the body is parsed.
  const Case cases[] = {
      {"over the cap", header(xpc::kMaxFrameBytes + 1) + "{}", true},
      {"negative as a signed length", header(0x80000000u) + "{}", true},
      {"all ones", header(0xffffffffu), true},
      {"zero", header(0), true},
      {"not JSON", header(3) + "abc", false},
      {"JSON that is not an object", header(2) + "[]", false},
  };
  for (const Case& c : cases) {
    xpc::FrameDecoder decoder;
    EXPECT_FALSE(decoder.feed(c.bytes.data(), c.bytes.size())) << c.name;
    EXPECT_TRUE(decoder.failed()) << c.name;
    if (c.lengthRefused) {
      // The capacity of an empty string differs between standard libraries, so it is asked for
      // instead of written as a number.
      EXPECT_EQ(decoder.bufferCapacity(), std::string().capacity())
          << c.name;  // nothing beyond the inline buffer
    }
    EXPECT_FALSE(decoder.next()) << c.name;
    // A failed stream stays failed, whatever follows.
    const std::string good = xpc::encodeFrame(json{{"id", 1}});
    // After a bad length nobody can tell where the next frame begins, so even a good one must not
    // be accepted.
    EXPECT_FALSE(decoder.feed(good.data(), good.size())) << c.name;
  }
  // The text alone fills the cap and the JSON around it adds 11 bytes, so the frame is too large;
  // encodeFrame answers that with an empty string.
  EXPECT_TRUE(xpc::encodeFrame(json{{"text", std::string(xpc::kMaxFrameBytes, 'x')}}).empty());
}

// A peer that announces the largest frame and sends a few bytes of it gets
// room for what came, not for what it announced; the frame still arrives whole.
TEST(XpcFrames, RoomGrowsWithTheBytesThatCameNotWithTheLengthAnnounced) {
  // The JSON around the text takes 11 bytes, so the body is 89 bytes below the cap: large, but
  // allowed.
  const std::string text = json{{"text", std::string(xpc::kMaxFrameBytes - 100, 'x')}}.dump();
  const std::string stream = header(std::uint32_t(text.size())) + text;
  xpc::FrameDecoder decoder;
  // 4 bytes of length and 96 of the body. The announced size is known by now, yet the buffer must
  // stay small.
  ASSERT_TRUE(decoder.feed(stream.data(), 100));
  EXPECT_LT(decoder.bufferCapacity(), 4096u);
  ASSERT_TRUE(decoder.feed(stream.data() + 100, stream.size() - 100));
  // A buffer that simply doubled could grow past the cap near the end, so its growth has to be
  // bounded as well.
  EXPECT_LE(decoder.bufferCapacity(), xpc::kMaxFrameBytes);
  const std::optional<json> message = decoder.next();
  ASSERT_TRUE(message);
  EXPECT_EQ((*message)["text"].get<std::string>().size(), xpc::kMaxFrameBytes - 100);
}

TEST_F(XpcConnectionTest, ARequestIsAnsweredOnTheConnectionsQueueInOrder) {
  EchoService service(path);
  ASSERT_TRUE(service.listening());
  Events events;
  // The second argument is the user the service is expected to run as; here it is the test's own.
  auto connection = connect(std::make_shared<FixedResolver>(path, ::geteuid()), events);
  auto proxy = connection->remoteObjectProxyWithErrorHandler(
      [&events](const xpc::Error& e) { events.add(e.description); });
  EXPECT_TRUE(proxy->conformsTo("Echo"));
  EXPECT_FALSE(proxy->conformsTo("Other"));

  std::atomic<int> replies{0};
  std::thread::id replyThread;
  for (int i = 0; i < 50; ++i)
    proxy->send("echo", json::array({std::to_string(i)}), [&, i](const json& values) {
      // The count goes up last, so once the test reads 50, the thread id and all fifty log entries
      // have been written.
      replyThread = std::this_thread::get_id();
      events.add(values.dump());
      ++replies;
    });
  ASSERT_TRUE(pumpUntil([&] { return replies == 50; }));
  // Replies do not run on the thread that sent the requests, so handlers need their own locking.
  EXPECT_NE(replyThread, std::this_thread::get_id());
  const auto log = events.entries();
  // All fifty were sent without waiting, so this order is kept by the connection and not by the
  // test.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(log[i], "[\"" + std::to_string(i) + "\"]");
  EXPECT_EQ(events.invalidated + events.interrupted, 0);

  // A request the interface does not name never leaves; its error handler says why.
  proxy->send("unknown", json::array(), [](const json&) { FAIL(); });
  // Fifty replies and the one error, which the proxy's error handler adds to the same log.
  ASSERT_TRUE(pumpUntil([&] { return events.entries().size() == 51; }));
  EXPECT_EQ(events.entries().back(), "the remote interface has no request unknown");
}

TEST_F(XpcConnectionTest, AnInterruptionFailsWhatWasPendingAndTheNextRequestStartsTheServiceAgain) {
  auto service = std::make_unique<EchoService>(path);
  auto resolver = std::make_shared<FixedResolver>(path, ::geteuid());
  // Runs when the connection asks for the service to be started. It puts a new one on the same
  // path, and true tells the caller that the start succeeded. It holds `service` by reference,
  // which is declared earlier and so outlives the connection.
  resolver->start = [&] {
    service = std::make_unique<EchoService>(path);
    return true;
  };
  Events events;
  auto connection = connect(resolver, events);
  std::vector<int> errors;
  std::mutex errorsMutex;
  auto proxy = connection->remoteObjectProxyWithErrorHandler([&](const xpc::Error& error) {
    std::lock_guard lock(errorsMutex);
    errors.push_back(error.code);
  });
  std::atomic<int> replies{0};
  proxy->send("echo", json::array({"first"}), [&](const json&) { ++replies; });
  proxy->send("hang", json::array(), [&](const json&) { ++replies; });
  // Both requests must have reached the service before it goes away: "first" answered, "hang"
  // taken in and still open.
  ASSERT_TRUE(pumpUntil([&] { return replies == 1 && service->methods().size() == 2; }));

  service.reset();  // the process behind the service goes away
  ASSERT_TRUE(pumpUntil([&] { return events.interrupted == 1; }));
  {
    std::lock_guard lock(errorsMutex);
    // Just one error, since "first" already had its answer. Reading the list right after the count
    // relies on pending requests being failed before the interruption handler runs.
    EXPECT_EQ(errors, std::vector<int>{xpc::Error::ConnectionInterrupted});  // the hung request
  }
  // Losing the service starts nothing by itself; that waits for the next request, which brings the
  // count to 1 below.
  EXPECT_EQ(resolver->starts, 0);

  proxy->send("echo", json::array({"again"}), [&](const json& values) {
    if (values == json::array({"again"})) ++replies;
  });
  ASSERT_TRUE(pumpUntil([&] { return replies == 2; }));
  EXPECT_EQ(resolver->starts, 1);
  // An interrupted connection is still usable, unlike an invalidated one.
  EXPECT_EQ(events.invalidated, 0);
}

TEST_F(XpcConnectionTest, AServiceThatCannotBeStartedInvalidatesTheConnectionForGood) {
  // Nothing listens on the path and no `start` is set, so the one attempt to start the service
  // fails.
  auto resolver = std::make_shared<FixedResolver>(path, ::geteuid());
  Events events;
  auto connection = connect(resolver, events);
  std::atomic<int> invalidErrors{0};
  auto proxy = connection->remoteObjectProxyWithErrorHandler([&](const xpc::Error& error) {
    if (error.code == xpc::Error::ConnectionInvalid) ++invalidErrors;
  });
  proxy->send("echo", json::array(), [](const json&) { FAIL(); });
  // The pending request gets its error and the connection its invalidation, and the two are waited
  // for together because they arrive through different handlers.
  ASSERT_TRUE(pumpUntil([&] { return events.invalidated == 1 && invalidErrors == 1; }));
  EXPECT_EQ(resolver->starts, 1);

  // Even once the service is there, a dead connection stays dead.
  EchoService service(path);
  proxy->send("echo", json::array(), [](const json&) { FAIL(); });
  ASSERT_TRUE(pumpUntil([&] { return invalidErrors == 2; }));
  // The second request fails on its own, but the invalidation handler does not run again.
  EXPECT_EQ(events.invalidated, 1);
  // The service is listening by now, so an empty list shows that the dead connection did not try
  // it.
  EXPECT_TRUE(service.methods().empty());
}

TEST_F(XpcConnectionTest, APeerOfAnotherUserGetsNothingAndInvalidatesTheConnection) {
  // A raw service that records every byte it is sent.
  std::string error;
  const int listenFd = xpc::listenUnixSocket(path, &error);
  ASSERT_GE(listenFd, 0) << error;
  // Stays -1 until the server thread has read to the end, so 0 can only mean that a connection
  // came and carried nothing.
  std::atomic<long> received{-1};
  std::thread server([&] {
    const int client = ::accept(listenFd, nullptr, nullptr);
    char buffer[256];
    long total = 0;
    for (ssize_t n; (n = ::read(client, buffer, sizeof buffer)) > 0;) total += n;
    received = total;
    ::close(client);
  });
  Events events;
  // The service runs as the test's own user, so expecting the next user id makes the peer check
  // fail without needing a second account or root.
  auto connection = connect(std::make_shared<FixedResolver>(path, ::geteuid() + 1), events);
  auto proxy = connection->remoteObjectProxyWithErrorHandler([](const xpc::Error&) {});
  proxy->send("echo", json::array({"secret"}), [](const json&) { FAIL(); });
  ASSERT_TRUE(pumpUntil([&] { return events.invalidated == 1; }));
  // The thread ends when the client has closed its side, and only then is the count final.
  server.join();
  ::close(listenFd);
  // Not even the start of a frame may leave: the check of the peer comes before the first write,
  // or "secret" would already be in the wrong hands.
  EXPECT_EQ(received, 0);
}

TEST_F(XpcConnectionTest, AnOversizedFrameEndsTheConnectionOnEitherSide) {
  EchoService service(path);
  ASSERT_TRUE(service.listening());
  // From a client: the service closes the connection without reading the body.
  const int fd = xpc::connectUnixSocket(path);
  ASSERT_GE(fd, 0);
  // Only the four bytes of the length are sent. The service has to decide on them, since no body
  // ever follows.
  const std::string bad = header(0xfffffff0u);
  ASSERT_EQ(::write(fd, bad.data(), bad.size()), ssize_t(bad.size()));
  char byte;
  // Blocks until the service closes its end; 0 is the end of the stream.
  EXPECT_EQ(::read(fd, &byte, 1), 0);
  ::close(fd);
  EXPECT_TRUE(service.methods().empty());

  // From a service: the client takes it for a broken service and invalidates.
  QTemporaryDir other;
  const std::string rawPath = other.filePath(QStringLiteral("raw.socket")).toStdString();
  std::string error;
  const int listenFd = xpc::listenUnixSocket(rawPath, &error);
  ASSERT_GE(listenFd, 0);
  std::thread server([&] {
    const int client = ::accept(listenFd, nullptr, nullptr);
    char buffer[256];
    // Waits for the request, so that one is pending when the bad reply arrives. How much was read
    // does not matter.
    [[maybe_unused]] auto n = ::read(client, buffer, sizeof buffer);
    const std::string reply = header(0x7fffffffu) + "{";
    [[maybe_unused]] auto written = ::write(client, reply.data(), reply.size());
    ::shutdown(client, SHUT_WR);
    // The socket stays open until the client closes its own end, so what the client meets is the
    // bad frame and not a connection that was cut off early.
    while (::read(client, buffer, sizeof buffer) > 0) {
    }
    ::close(client);
  });
  Events events;
  auto connection = connect(std::make_shared<FixedResolver>(rawPath, ::geteuid()), events);
  auto proxy = connection->remoteObjectProxyWithErrorHandler([](const xpc::Error&) {});
  proxy->send("echo", json::array(), [](const json&) { FAIL(); });
  ASSERT_TRUE(pumpUntil([&] { return events.invalidated == 1; }));
  // A peer that breaks the protocol is not one that went away, so the connection must not offer to
  // start it again.
  EXPECT_EQ(events.interrupted, 0);
  // Closes the client's end for certain before the join. The server thread reads until then, and
  // joining first could wait forever.
  connection->invalidate();
  proxy.reset();
  connection.reset();
  server.join();
  ::close(listenFd);
}

namespace {

// Waits until the service closes `fd` (true) or `waitMs` (as this build
// grants them) have passed.
bool closedByService(int fd, int waitMs = 2000) {
  pollfd entry{fd, POLLIN, 0};
  // Rounds of at most 10 ms, so 2000 ms give 200 of them when real time is not stretched. A round
  // ends early when there is something to read.
  for (int round = 0; round < realTimeMs(waitMs) / 10; ++round) {
    if (::poll(&entry, 1, 10) == 1) {
      char buffer[4096];
      // Replies still in the socket are read and dropped, since the end of the stream shows only
      // behind them.
      const ssize_t count = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      // A peer that closes with bytes of ours unread may show as a reset instead of a plain end,
      // and both mean that it closed.
      if (count == 0 || (count < 0 && errno == ECONNRESET)) return true;
    }
  }
  return false;
}

// One request as a connection would send it, for tests that write to the socket themselves.
// "reply" asks for an answer.
std::string echoFrame(std::uint64_t id, const json& arguments) {
  return xpc::encodeFrame(json{{"id", id}, {"method", "echo"}, {"args", arguments}, {"reply", true}});
}

// Whether a new connection to the service at `path` gets its echo.
bool servesANewClient(const std::string& path) {
  Events events;
  auto connection = connect(std::make_shared<FixedResolver>(path, ::geteuid()), events);
  std::atomic<bool> answered{false};
  connection->remoteObjectProxyWithErrorHandler([](const xpc::Error&) {})
      ->send("echo", json::array({1}), [&](const json&) { answered = true; });
  // False when the wait runs out without an answer, which covers a refused connection as well as a
  // service that hangs.
  return pumpUntil([&] { return answered.load(); });
}

// Sends everything, however the system splits it, and returns false once the peer has closed.
bool writeAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // Without MSG_NOSIGNAL, writing to a closed socket would raise SIGPIPE and end the whole test
    // program instead of returning an error.
    const ssize_t count = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (count <= 0) return false;
    sent += std::size_t(count);
  }
  return true;
}

}  // namespace

// The socket is the listener's user's, or the one user it allows, mode 0600
// whatever the umask: its mode never lets in anyone the peer check refuses.
TEST_F(XpcConnectionTest, TheSocketIsItsUsersAloneWhateverTheUmask) {
  // The umask belongs to the whole process, so the old one is put back after each round. 0000
  // removes no permission and 0077 all of those for group and others, yet each round must end in
  // 0600.
  for (const mode_t mask : {mode_t(0000), mode_t(0022), mode_t(0077)}) {
    const mode_t previous = ::umask(mask);
    {
      // The inner block ends this service before the next one listens on the same path.
      EchoService service(path);
      ASSERT_TRUE(service.listening());
      struct stat info {};
      ASSERT_EQ(::stat(path.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0600u) << "umask " << mask;
      EXPECT_EQ(info.st_uid, ::geteuid());
    }
    // Only root may give a file to another user, so this half is left out for everyone else.
    if (::geteuid() == 0) {
      EchoService allowing(path, [](xpc::Listener& listener) { listener.allowUser(kStrangerUid); });
      ASSERT_TRUE(allowing.listening());
      struct stat info {};
      ASSERT_EQ(::stat(path.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0600u) << "umask " << mask;
      // With mode 0600 the allowed user can connect only as the owner, while root gets in whatever
      // the mode.
      EXPECT_EQ(info.st_uid, kStrangerUid);
    }
    ::umask(previous);
  }
}

namespace {

// A directory that other users may pass through, as the service's folder is.
void openToOthers(const QTemporaryDir& dir) { ::chmod(QFile::encodeName(dir.path()).constData(), 0755); }

}  // namespace

// Root, the listener's own user and the one user it allows are served; any
// other user is closed before a byte of theirs is read, even on a socket
// whose mode lets them connect.
TEST_F(XpcConnectionTest, OnlyRootTheServicesUserAndTheAllowedUserAreServed) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's process needs root";
  // A QTemporaryDir is open to its owner alone, so without this the other users would fail at the
  // folder and the test would say nothing about the socket.
  openToOthers(dir);
  EchoService service(path, [](xpc::Listener& listener) { listener.allowUser(kStrangerUid); });
  ASSERT_TRUE(service.listening());
  const std::string request = echoFrame(1, json::array({"x"}));
  {
    // The outcomes hold one letter per connection: "a" for an answer, "c" for one that was closed,
    // "n" for one that could not connect.
    OtherUser allowed(kStrangerUid, path, 1, request);
    EXPECT_EQ(allowed.outcomes(), "a");
  }
  EXPECT_EQ(service.methods(), std::vector<std::string>{"echo"});
  {
    OtherUser stranger(kOtherStrangerUid, path, 1, request);
    EXPECT_EQ(stranger.outcomes(), "n");  // the socket is not theirs
  }
  // Now anyone may connect, which leaves the peer check as the only thing between the stranger and
  // the service.
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  {
    OtherUser stranger(kOtherStrangerUid, path, 2, request);
    EXPECT_EQ(stranger.outcomes(), "cc");
  }
  // Still the one echo of the allowed user: the stranger's requests were sent but reached no
  // handler.
  EXPECT_EQ(service.methods(), std::vector<std::string>{"echo"});
  // One report for each of the two closed connections. The attempt the socket's mode stopped never
  // got to the service.
  ASSERT_TRUE(pumpUntil([&] { return service.problems().size() == 2; }));
  EXPECT_NE(service.problems()[0].find("its user 65533 may not use the service"), std::string::npos)
      << service.problems()[0];
  EXPECT_TRUE(servesANewClient(path));
}

// Past the number of clients, a new one is closed at once; the others go on.
TEST_F(XpcConnectionTest, ClientsPastTheCapAreClosedAndTheOthersAreServed) {
  xpc::Listener::Limits limits;
  limits.maxClientsPerUser = 2;
  EchoService service(path, [&](xpc::Listener& listener) { listener.setLimits(limits); });
  const int first = xpc::connectUnixSocket(path);
  const int second = xpc::connectUnixSocket(path);
  ASSERT_TRUE(writeAll(first, echoFrame(1, json::array({"a"}))));  // both are taken in before the third
  ASSERT_TRUE(writeAll(second, echoFrame(1, json::array({"b"}))));
  // connect() can succeed before the service has accepted anything. Two handled requests prove
  // that both clients hold their slots.
  ASSERT_TRUE(pumpUntil([&] { return service.methods().size() == 2; }));
  const int third = xpc::connectUnixSocket(path);
  EXPECT_TRUE(closedByService(third));
  ASSERT_TRUE(writeAll(first, echoFrame(2, json::array({"c"}))));
  ASSERT_TRUE(pumpUntil([&] { return service.methods().size() == 3; }));
  // Only the third client is reported, so the request of the first one after that passed without
  // complaint.
  ASSERT_EQ(service.problems().size(), 1u);
  EXPECT_NE(service.problems()[0].find("2 clients"), std::string::npos) << service.problems()[0];
  for (int fd : {first, second, third}) ::close(fd);
}

// The cap counts the clients of each user: one that fills its own leaves the
// others their slots.
TEST_F(XpcConnectionTest, AUserPastItsCapIsClosedAndOtherUsersAreStillServed) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's process needs root";
  openToOthers(dir);
  xpc::Listener::Limits limits;
  limits.maxClientsPerUser = 2;
  EchoService service(path, [&](xpc::Listener& listener) {
    listener.setLimits(limits);
    listener.allowUser(kStrangerUid);
  });
  // Three connections at once with a cap of two, all from the allowed user.
  OtherUser crowd(kStrangerUid, path, 3, echoFrame(1, json::array({"x"})));
  EXPECT_EQ(crowd.outcomes(), "aac");  // the first two stay connected
  // Root's clients are counted apart from the crowd, whose first two connections still hold both
  // of that user's slots.
  EXPECT_TRUE(servesANewClient(path));
  EXPECT_TRUE(servesANewClient(path));
  ASSERT_EQ(service.problems().size(), 1u);
  EXPECT_NE(service.problems()[0].find("2 clients of user 65534"), std::string::npos)
      << service.problems()[0];
}

// A client that sends requests but never reads the replies is dropped once
// they pile up past the cap.
TEST_F(XpcConnectionTest, AClientThatReadsNoRepliesIsDroppedPastThePendingCap) {
  xpc::Listener::Limits limits;
  limits.maxPendingOutputBytes = 256 * 1024;
  EchoService service(path, [&](xpc::Listener& listener) { listener.setLimits(limits); });
  const int fd = xpc::connectUnixSocket(path);
  // Each reply is about as large as its request, 64 KiB, so beyond what the socket's own buffers
  // take, four waiting replies already pass the cap of 256 KiB.
  const std::string frame = echoFrame(1, json::array({std::string(64 * 1024, 'x')}));
  bool broke = false;
  for (int i = 0; i < 400 && !broke; ++i) broke = !writeAll(fd, frame);  // ~26 MB at most
  // The drop shows in one of two ways: a write fails, or all frames were sent and the close is
  // seen afterwards.
  EXPECT_TRUE(broke || closedByService(fd));
  ASSERT_TRUE(pumpUntil([&] { return !service.problems().empty(); }));
  EXPECT_NE(service.problems()[0].find("reads no replies"), std::string::npos) << service.problems()[0];
  ::close(fd);
  EXPECT_TRUE(servesANewClient(path));  // the service goes on for others
}

// Silence ends a connection after the idle limit, whether the client spoke
// before or not; a keepalive counts as speaking and reaches no handler.
TEST_F(XpcConnectionTest, ASilentClientIsDroppedAfterTheIdleLimit) {
  // Shared with the clock function, which the service thread calls, hence both the shared pointer
  // and the atomic. Time stands still until the test moves it.
  auto now = std::make_shared<std::atomic<std::int64_t>>(0);
  xpc::Listener::Limits limits;
  limits.idleTimeout = std::chrono::milliseconds(30000);
  EchoService service(path, [&](xpc::Listener& listener) {
    listener.setLimits(limits);
    listener.setClockForTesting(
        [now] { return xpc::Listener::TimePoint(std::chrono::milliseconds(now->load())); });
  });
  const int silent = xpc::connectUnixSocket(path);
  const int halfway = xpc::connectUnixSocket(path);
  const int spoken = xpc::connectUnixSocket(path);
  const int kept = xpc::connectUnixSocket(path);
  const std::string frame = echoFrame(1, json::array({"x"}));
  const std::string keepalive = xpc::encodeFrame(xpc::keepaliveMessage());
  // The four bytes of the length and two of the body: bytes have arrived, but no request.
  ASSERT_TRUE(writeAll(halfway, frame.substr(0, 6)));
  ASSERT_TRUE(writeAll(spoken, frame));
  ASSERT_TRUE(writeAll(kept, frame));
  // Only `spoken` and `kept` sent whole requests. Waiting for both makes sure that they were taken
  // in at time 0.
  ASSERT_TRUE(pumpUntil([&] { return service.methods().size() == 2; }));

  *now = 29000;
  service.wake();
  // 29000 ms of silence is still within the limit of 30000.
  EXPECT_FALSE(closedByService(silent, 100));
  ASSERT_TRUE(writeAll(kept, keepalive));
  // The short wait also gives the service time to take in the keepalive before the clock moves on;
  // taken in later, it would not prove the same.
  EXPECT_FALSE(closedByService(kept, 100));  // taken in at 29 s
  *now = 30500;
  service.wake();
  // Three clients were last heard at 0 and are now silent for 30500 ms, past the limit. `kept`
  // spoke at 29000, only 1500 ms ago.
  EXPECT_TRUE(closedByService(silent));
  EXPECT_TRUE(closedByService(halfway));
  EXPECT_TRUE(closedByService(spoken));
  EXPECT_FALSE(closedByService(kept, 100));
  ASSERT_TRUE(writeAll(kept, echoFrame(2, json::array({"y"}))));
  EXPECT_TRUE(pumpUntil([&] { return service.methods().size() == 3; }));
  // Three echoes and no fourth entry: the keepalive was not passed to the handler.
  EXPECT_EQ(service.methods(), (std::vector<std::string>{"echo", "echo", "echo"}));
  // One report for each dropped client and none for `kept`.
  EXPECT_EQ(service.problems().size(), 3u);
  for (int fd : {silent, halfway, spoken, kept}) ::close(fd);
}

// A connection that stays connected and quiet sends keepalives.
TEST_F(XpcConnectionTest, AQuietConnectionSendsKeepalives) {
  std::string error;
  const int listenFd = xpc::listenUnixSocket(path, &error);
  ASSERT_GE(listenFd, 0) << error;
  std::mutex mutex;
  std::vector<json> received;
  std::atomic<bool> done{false};
  std::thread server([&] {
    const int client = ::accept(listenFd, nullptr, nullptr);
    xpc::FrameDecoder decoder;
    char buffer[4096];
    pollfd entry{client, POLLIN, 0};
    // The poll returns every 20 ms even when nothing comes, so that the loop notices `done`.
    while (!done && ::poll(&entry, 1, 20) >= 0) {
      if (!(entry.revents & POLLIN)) continue;
      const ssize_t count = ::read(client, buffer, sizeof buffer);
      if (count <= 0 || !decoder.feed(buffer, std::size_t(count))) break;
      std::lock_guard lock(mutex);
      while (auto message = decoder.next()) received.push_back(*message);
    }
    ::close(client);
  });
  // A copy taken under the lock, since the server thread goes on adding messages.
  const auto messages = [&] {
    std::lock_guard lock(mutex);
    return received;
  };
  Events events;
  auto connection = connect(std::make_shared<FixedResolver>(path, ::geteuid()), events);
  // Short enough for the test to see several keepalives without a long wait.
  connection->setKeepaliveIntervalForTesting(std::chrono::milliseconds(50));
  auto proxy = connection->remoteObjectProxyWithErrorHandler([](const xpc::Error&) {});
  proxy->send("echo", json::array({"first"}));
  ASSERT_TRUE(pumpUntil([&] { return messages().size() >= 3; }));
  const auto log = messages();
  EXPECT_EQ(log[0]["method"], "echo");
  // Whatever followed the request must be a keepalive and nothing else, however many came before
  // the copy was taken.
  for (std::size_t i = 1; i < log.size(); ++i) EXPECT_EQ(log[i], xpc::keepaliveMessage()) << i;
  // The server never answers, and silence from its side alone must not end or interrupt the
  // connection.
  EXPECT_EQ(events.invalidated + events.interrupted, 0);
  // Has to come before the join: the client is still connected, so nothing else would end the
  // server's loop.
  done = true;
  server.join();
  ::close(listenFd);
}

namespace {

// About 200 KB, well under the frame cap, nested 100,000 levels.
std::string deeplyNested() { return std::string(100000, '[') + std::string(100000, ']'); }

// Puts a correct length before any text. encodeFrame takes a JSON value, while this sends text as
// it stands, so the receiver's parser is what gets tested.
std::string rawFrame(const std::string& text) { return header(std::uint32_t(text.size())) + text; }

}  // namespace

// A frame nested far too deep costs its sender the connection; the service
// reports why and goes on serving others.
TEST_F(XpcConnectionTest, ADeeplyNestedFrameToTheServiceIsRefusedAndTheServiceGoesOn) {
  EchoService service(path);
  ASSERT_TRUE(service.listening());
  const int fd = xpc::connectUnixSocket(path);
  // Id, method and length are all in order, so the depth of the arguments is the only reason to
  // refuse the frame.
  ASSERT_TRUE(
      writeAll(fd, rawFrame(R"({"id":1,"method":"echo","reply":true,"args":)" + deeplyNested() + "}")));
  EXPECT_TRUE(closedByService(fd));
  ::close(fd);
  EXPECT_TRUE(service.methods().empty());
  // The report comes from the service's thread and may arrive a moment after the close was seen,
  // so it is waited for.
  ASSERT_TRUE(pumpUntil([&] { return !service.problems().empty(); }));
  EXPECT_NE(service.problems()[0].find("deeper than"), std::string::npos) << service.problems()[0];

  // Parsing 100,000 levels by recursion could exhaust the stack and take the process down, so a
  // new client must still get its answer.
  EXPECT_TRUE(servesANewClient(path));
}

// The same from the service's side: the client reports the broken peer
// through its handlers and the process goes on.
TEST_F(XpcConnectionTest, ADeeplyNestedReplyInvalidatesTheConnectionWithItsReason) {
  QTemporaryDir other;
  const std::string rawPath = other.filePath(QStringLiteral("raw.socket")).toStdString();
  std::string error;
  const int listenFd = xpc::listenUnixSocket(rawPath, &error);
  ASSERT_GE(listenFd, 0) << error;
  std::thread server([&] {
    const int client = ::accept(listenFd, nullptr, nullptr);
    char buffer[256];
    [[maybe_unused]] auto n = ::read(client, buffer, sizeof buffer);
    // The request was read first, so the reply meets a client that is waiting for one. Its length
    // is well within the cap and only the nesting is wrong.
    writeAll(client, rawFrame(R"({"id":1,"reply":)" + deeplyNested() + "}"));
    ::shutdown(client, SHUT_WR);
    while (::read(client, buffer, sizeof buffer) > 0) {
    }
    ::close(client);
  });
  Events events;
  auto connection = connect(std::make_shared<FixedResolver>(rawPath, ::geteuid()), events);
  std::mutex mutex;
  std::string reason;
  // Runs on the connection's thread, hence the lock around the text.
  auto proxy = connection->remoteObjectProxyWithErrorHandler([&](const xpc::Error& e) {
    std::lock_guard lock(mutex);
    reason = e.description;
  });
  proxy->send("echo", json::array(), [](const json&) { FAIL(); });
  // `reason` is read right after this, so the pending request must have been failed before the
  // invalidation handler counts.
  ASSERT_TRUE(pumpUntil([&] { return events.invalidated == 1; }));
  {
    std::lock_guard lock(mutex);
    EXPECT_NE(reason.find("deeper than"), std::string::npos) << reason;
  }
  // The client's end has to close before the join, because the server thread reads until it does.
  connection->invalidate();
  proxy.reset();
  connection.reset();
  server.join();
  ::close(listenFd);
}
