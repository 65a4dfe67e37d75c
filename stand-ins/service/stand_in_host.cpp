/*
 * Accepts TLS connections on one loopback port and turns each parsed request into a reply. A
 * Connection feeds socket bytes to its reader and passes a complete request to
 * StandInHost::handle, which records it, checks its signature, takes a queued script and then
 * hangs, waits or calls answer. The reply goes back through Connection::send, which closes the
 * connection or readies it for the next request. The host owns its connections as child objects
 * and also tracks them by QPointer, because they delete themselves when the client leaves.
 */
#include "stand-ins/service/stand_in_host.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSslSocket>
#include <QUrl>

#include "platform/core/clock.h"
#include "stand-ins/service/service_stand_in.h"
#include "stand-ins/service/test_certificates.h"

namespace morvaleq::standin {

// An empty body still sets the optional, so answer() counts this as a scripted reply and sends it
// instead of running the default. The emptiness test has to come before the move, which empties
// the argument.
ScriptedReply replyStatus(int status, QByteArray body) {
  ScriptedReply reply;
  reply.status = status;
  if (body.isEmpty()) reply.contentType.clear();
  reply.body = std::move(body);
  return reply;
}

ScriptedReply replyJson(const ordered_json& body, int status) {
  ScriptedReply reply;
  reply.status = status;
  reply.body = QByteArray::fromStdString(body.dump());
  return reply;
}

ScriptedReply replyBody(QByteArray body, QByteArray contentType, int status) {
  ScriptedReply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.contentType = std::move(contentType);
  return reply;
}

// Leaves status and body unset, which is how answer() knows to run the default route once the
// delay is over.
ScriptedReply replyDelay(qint64 delayMs) {
  ScriptedReply reply;
  reply.delayMs = delayMs;
  return reply;
}

ScriptedReply replyHang() {
  ScriptedReply reply;
  reply.hang = true;
  return reply;
}

ScriptedReply replyUnfinished(QByteArray bodyStart, qint64 announcedLength) {
  ScriptedReply reply = replyBody(std::move(bodyStart), "text/plain");
  reply.holdOpen = true;
  reply.announcedLength = announcedLength;
  return reply;
}

// The equals sign is part of the prefix, so asking for "cmd" does not match "cmdx=1", and a bare
// "cmd" counts as absent. With duplicates the first one wins: "a=1&a=2" gives "1". "a=" gives an
// empty value, not nullopt.
std::optional<QByteArray> RecordedRequest::rawQueryValue(const QByteArray& name) const {
  const QByteArray prefix = name + '=';
  for (const QByteArray& pair : query.split('&'))
    if (pair.startsWith(prefix)) return pair.mid(prefix.size());
  return std::nullopt;
}

// Absent and empty values both come back as an empty string; use rawQueryValue to tell them apart.
// A plus sign stays a plus, since only percent escapes are decoded.
QString RecordedRequest::queryValue(const QByteArray& name) const {
  auto raw = rawQueryValue(name);
  return raw ? QUrl::fromPercentEncoding(*raw) : QString();
}

ordered_json RecordedRequest::jsonBody() const {
  // Exceptions are turned off in the parser, so bad input comes back as a discarded value and
  // becomes null. A body that is the JSON literal null gives the same result.
  auto parsed = ordered_json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
  return parsed.is_discarded() ? ordered_json() : parsed;
}

// Takes the raw descriptor of each new connection, so that a QSslSocket can adopt it in place of
// the plain socket QTcpServer would create.
class StandInHost::Server : public QTcpServer {
 public:
  explicit Server(StandInHost* host) : QTcpServer(host), host_(host) {}

 protected:
  void incomingConnection(qintptr descriptor) override;

 private:
  StandInHost* host_;
};

// One accepted TLS connection: reads a request and answers it once; then it
// closes, or, while the host keeps connections alive, reads the next one.
class StandInHost::Connection : public QObject {
 public:
  // The number is taken on accept, before the TLS handshake, so a client that rejects the
  // certificate still uses one up. The certificate mode is read here once: changing it affects
  // later connections, not those already open.
  Connection(StandInHost* host, qintptr descriptor)
      : QObject(host), host_(host), socket_(new QSslSocket(this)), number_(++host->connectionsAccepted_) {
    const TestCertificates& certificates = testCertificates();
    const CertifiedKey& identity =
        host->certificateMode() == CertificateMode::SelfSigned  ? certificates.selfSigned
        : host->certificateMode() == CertificateMode::OtherName ? certificates.otherName
                                                                : certificates.host;
    connect(socket_, &QSslSocket::readyRead, this, &Connection::onReadyRead);
    connect(socket_, &QSslSocket::disconnected, this, &QObject::deleteLater);
    if (!socket_->setSocketDescriptor(descriptor)) {
      deleteLater();
      return;
    }
    socket_->setLocalCertificate(identity.certificate);
    socket_->setPrivateKey(identity.key);
    // No client certificate is asked for.
    socket_->setPeerVerifyMode(QSslSocket::VerifyNone);
    socket_->startServerEncryption();
  }

  int number() const { return number_; }
  int served() const { return served_; }

  void send(HttpReply reply, bool holdOpen = false) {
    // One reply per request: a second send() before the reset below is dropped.
    if (answered_) return;
    answered_ = true;
    hanging_ = holdOpen;
    const bool clientCloses =
        headerValue(reader_.request().headers, "Connection").toLower().contains("close");
    // handled_ is false when the reader rejected the input. Where the next request would start is
    // then unknown, so the connection closes after the error reply even with keep-alive on.
    reply.keepOpen = !holdOpen && host_->keepAlive() && !clientCloses && handled_;
    socket_->write(serializeReply(reply));
    if (reply.keepOpen) {
      // The next request may have arrived behind this one already.
      inbox_.prepend(reader_.rest());
      // Replaced only after rest() has handed over the bytes behind the finished request. Those go
      // in front of the inbox because they arrived before anything gathered there since.
      reader_ = HttpRequestReader();
      handled_ = false;
      answered_ = false;
      // Queued, because send() may be running inside readRequest() by way of handle(). The outer
      // call returns first, and a row of pipelined requests does not nest ever deeper.
      if (!inbox_.isEmpty()) QMetaObject::invokeMethod(this, &Connection::readRequest, Qt::QueuedConnection);
      return;
    }
    if (!holdOpen) socket_->disconnectFromHost();
  }

  // handled_ stays true and no reply is sent, so readRequest() ignores further input until the
  // connection is closed.
  void hang() { hanging_ = true; }
  bool isHanging() const { return hanging_; }
  // Wider than isHanging(): a request waiting out a scripted delay counts too.
  bool isParked() const { return hanging_ || delay_.isActive(); }
  void setDelay(Timer timer) { delay_ = std::move(timer); }
  void close() { socket_->abort(); }

 private:
  void onReadyRead() {
    inbox_ += socket_->readAll();
    readRequest();
  }

  // Bytes that arrive while a request waits for its reply wait in the inbox.
  void readRequest() {
    if (handled_ || answered_) return;
    // The inbox is emptied on each feed, so the reader itself holds the part of a request that is
    // still incomplete; the next feed passes only the new bytes.
    const auto state = reader_.feed(std::exchange(inbox_, {}));
    switch (state) {
      case HttpRequestReader::State::Incomplete:
        return;
      case HttpRequestReader::State::Complete:
        // Both are set before handle(), which can answer at once: it reads served() for the
        // request's place, 1 for the first, and send() tests handled_ and may reset it.
        handled_ = true;
        ++served_;
        // A listener to requestReceived can stop the host and so delete this object during the
        // call. Nothing here may touch a member afterwards.
        host_->handle(this, reader_.request());
        return;
      case HttpRequestReader::State::Malformed:
        send(HttpReply{400, {}, "text/plain", {}, reader_.problem().toUtf8()});
        return;
      case HttpRequestReader::State::TooLarge:
        send(HttpReply{413, {}, "text/plain", {}, reader_.problem().toUtf8()});
        return;
      case HttpRequestReader::State::Unsupported:
        send(HttpReply{501, {}, "text/plain", {}, reader_.problem().toUtf8()});
        return;
    }
  }

  StandInHost* host_;
  QSslSocket* socket_;
  const int number_;
  int served_ = 0;
  HttpRequestReader reader_;
  QByteArray inbox_;
  Timer delay_;
  bool handled_ = false;
  bool answered_ = false;
  bool hanging_ = false;
};

void StandInHost::Server::incomingConnection(qintptr descriptor) {
  // Drops the entries of connections that have deleted themselves, so the list does not grow with
  // every client ever served.
  host_->connections_.removeIf([](const QPointer<Connection>& connection) { return connection.isNull(); });
  host_->connections_.append(new Connection(host_, descriptor));
}

StandInHost::StandInHost(ServiceStandIn* service, int index, HostRole role, QObject* parent)
    : QObject(parent), service_(service), index_(index), role_(role), server_(new Server(this)) {}

// Deletes the connections while the host's members still exist; left to QObject's destructor, they
// would go only after those members are gone.
StandInHost::~StandInHost() { stop(); }

QString StandInHost::baseUrl() const { return QStringLiteral("https://127.0.0.1:%1").arg(port_); }

bool StandInHost::listen(quint16 port) {
  if (!server_->listen(QHostAddress::LocalHost, port)) return false;
  // Read back because port 0 lets the system choose; baseUrl() and openPort() need the real
  // number.
  port_ = server_->serverPort();
  return true;
}

namespace {

// A socket bound to the port that does not listen: connections to it are
// refused, and the port is not given to a listener that asks for any free one
// (another test program's stand-in) while the host is down. Reusable as the
// listener was, past the closed connections' waits; -1 when it cannot be bound.
int holdPort(quint16 port) {
  // Close-on-exec keeps a started child process from inheriting the descriptor and holding the
  // port after releaseHeldPort().
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// The early return also keeps a second call from overwriting heldPort_ and losing its descriptor.
// The listener closes first, since the port cannot be bound while it listens. Connections already
// accepted stay open and are still answered.
void StandInHost::closePort() {
  if (!server_->isListening()) return;
  server_->close();
  heldPort_ = holdPort(port_);
}

void StandInHost::releaseHeldPort() {
  if (heldPort_ >= 0) ::close(heldPort_);
  heldPort_ = -1;
}

// The holding socket must go before listen() can have the port. Port 0 here means that listen()
// has not succeeded yet, so there is no port to return to.
bool StandInHost::openPort() {
  if (server_->isListening()) return true;
  releaseHeldPort();
  return port_ != 0 && server_->listen(QHostAddress::LocalHost, port_);
}

bool StandInHost::isListening() const { return server_->isListening(); }

// With afterMs 2000 and forMs 5000 the port closes at 2000 and opens at 7000, as the second timer
// starts only when the port goes down. Cancelling both timers means that a port already down stays
// down until the new outage ends or openPort() is called.
void StandInHost::scheduleOutage(qint64 afterMs, qint64 forMs) {
  outageStart_.cancel();
  outageEnd_.cancel();
  const auto goDown = [this, forMs] {
    closePort();
    outageEnd_ = Timer::oneShot(forMs, this, [this] { openPort(); });
  };
  // Zero or less closes the port before this returns, without a turn of the event loop.
  if (afterMs <= 0)
    goDown();
  else
    outageStart_ = Timer::oneShot(afterMs, this, goDown);
}

void StandInHost::stop() {
  server_->close();
  releaseHeldPort();
  // The list is taken out first, so nothing that closing a connection sets off can change it
  // during the loop.
  const auto connections = std::exchange(connections_, {});
  for (const auto& connection : connections) {
    if (!connection) continue;
    connection->close();
    // Deleted at once, not later, so no connection outlives stop(). Code that holds one across a
    // signal or a timer needs a QPointer, as handle() does.
    delete connection.data();
  }
}

int StandInHost::parkedRequests() const {
  int count = 0;
  for (const auto& connection : connections_)
    if (connection && connection->isParked()) ++count;
  return count;
}

int StandInHost::hangingRequests() const {
  int count = 0;
  for (const auto& connection : connections_)
    if (connection && connection->isHanging()) ++count;
  return count;
}

void StandInHost::script(const QByteArray& route, ScriptedReply reply) {
  // Zero must not be queued: takeScript() counts down only positive values, so such an entry would
  // serve forever.
  if (reply.times == 0) return;
  scripts_[route].push_back(std::move(reply));
}

void StandInHost::clearScripts() { scripts_.clear(); }

QList<RecordedRequest> StandInHost::requests(const QByteArray& path) const {
  QList<RecordedRequest> matching;
  for (const auto& request : requests_)
    if (request.path == path) matching.append(request);
  return matching;
}

// Query pairs match in any order and still encoded: a route ending in "?cmd=const" fits the query
// "a=1&cmd=const". If several such routes fit, the first in the map's byte order is taken, not the
// one with the most pairs.
std::optional<ScriptedReply> StandInHost::takeScript(const QByteArray& path, const QByteArray& query) {
  const QList<QByteArray> pairs = query.split('&');
  auto chosen = scripts_.end();
  for (auto it = scripts_.begin(); it != scripts_.end(); ++it) {
    const qsizetype mark = it->first.indexOf('?');
    if (mark < 0 || it->first.left(mark) != path) continue;
    const QList<QByteArray> wanted = it->first.mid(mark + 1).split('&');
    if (std::all_of(wanted.begin(), wanted.end(),
                    [&](const QByteArray& pair) { return pairs.contains(pair); })) {
      chosen = it;
      break;
    }
  }
  if (chosen == scripts_.end()) chosen = scripts_.find(path);
  if (chosen == scripts_.end()) chosen = scripts_.find("*");
  if (chosen == scripts_.end()) return std::nullopt;
  ScriptedReply reply = chosen->second.front();
  // An entry with times 2 goes to 1, then to 0 and leaves the queue. A negative one is never
  // removed, so replies queued behind it are not reached until clearScripts(). The reply was
  // copied above because pop_front() destroys it.
  if (chosen->second.front().times > 0 && --chosen->second.front().times == 0) chosen->second.pop_front();
  // An empty queue must not stay: front() needs an entry, and the leftover key would hide the bare
  // path or "*" behind it.
  if (chosen->second.empty()) scripts_.erase(chosen);
  return reply;
}

void StandInHost::handle(Connection* connection, const HttpRequest& http) {
  RecordedRequest request;
  request.host = index_;
  request.role = role_;
  request.method = http.method;
  request.target = http.target;
  const qsizetype mark = http.target.indexOf('?');
  request.path = mark < 0 ? http.target : http.target.left(mark);
  request.query = mark < 0 ? QByteArray() : http.target.mid(mark + 1);
  request.headers = http.headers;
  request.body = http.body;
  request.receivedMs = clockService().nowMs();
  request.connection = connection->number();
  request.onConnection = connection->served();

  const EndpointRule rule = endpointRule(request.path);
  const bool post = request.method == "POST";
  // Only the service's own API is checked, and only on endpoints whose rule asks for it. Without a
  // usable substitution the check is Invalid, so the request is refused with its reason on record.
  if (role_ == HostRole::Service && (post ? rule.postSignVersion > 0 : rule.signedGet)) {
    QString problem;
    if (auto substitution = signSubstitution(&problem)) {
      request.signature = post ? checkBodySignature(request.body, rule.postSignVersion, *substitution)
                               : checkTargetSignature(request.target, *substitution);
    } else {
      request.signature.check = SignatureCheck::Invalid;
      request.signature.problem = problem;
    }
  }

  // Recorded before any answer, so hanging, delayed and refused requests appear in both lists too.
  requests_.append(request);
  service_->record(request);
  QPointer<Connection> guard(connection);
  emit requestReceived(request);
  if (!guard) return;  // a listener stopped the host

  // Taken after the signal, so a listener can still script the reply to this very request. It uses
  // up one of the script's turns even if answer() then refuses the signature.
  const std::optional<ScriptedReply> script = takeScript(request.path, request.query);
  if (script && script->hang) {
    connection->hang();
    return;
  }
  if (script && script->delayMs > 0) {
    // The script is captured by value, so clearing scripts meanwhile does not alter this reply. A
    // default reply is built when the delay ends, from the server's state at that moment.
    connection->setDelay(Timer::oneShot(script->delayMs, connection, [this, guard, request, script] {
      if (guard) answer(guard, request, script);
    }));
    return;
  }
  answer(connection, request, script);
}

// The order decides the outcome: an unknown path gives 404 unless a script supplies a status or
// body, then a bad signature is refused, then the script answers, then the default route. A script
// that only delays therefore still ends in 404 on an unknown path, and its checkSignature applies
// to the default reply as well.
void StandInHost::answer(Connection* connection, const RecordedRequest& request,
                         const std::optional<ScriptedReply>& script) {
  const bool scripted = script && (script->status || script->body);
  if (!scripted && !service_->hasRoute(request)) {
    connection->send(emptyReply(404));
    return;
  }
  const SignatureCheck check = request.signature.check;
  if ((check == SignatureCheck::Missing || check == SignatureCheck::Invalid) &&
      (!script || script->checkSignature)) {
    connection->send(service_->refusal(endpointRule(request.path).form, QStringLiteral("invalid sign")));
    return;
  }
  if (scripted) {
    connection->send(HttpReply{script->status.value_or(200), script->reasonPhrase, script->contentType,
                               script->headers, script->body.value_or(QByteArray()), script->announcedLength},
                     script->holdOpen);
    return;
  }
  connection->send(service_->route(request));
}

}  // namespace morvaleq::standin
