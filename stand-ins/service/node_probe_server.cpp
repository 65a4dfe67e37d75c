/*
 * Answers node probes over TLS on the loopback address, one request per connection. Server wraps
 * each accepted socket in a Connection, which reads the request, records the host named by "t" in
 * the owner's list, looks up its scripted behaviour and sends a matching JSON answer, at once or
 * after a delay. Connections use the owner's fields directly and delete themselves when the client
 * is gone, so the owner keeps only guarded pointers to them and must outlive them.
 */
#include "stand-ins/service/node_probe_server.h"

#include <QSslSocket>
#include <QUrlQuery>

#include "platform/core/clock.h"
#include "stand-ins/service/http_message.h"
#include "stand-ins/service/test_certificates.h"

namespace morvaleq::standin {

// One probe: reads the request, answers as scripted and closes.
class NodeProbeServer::Connection : public QObject {
 public:
  Connection(NodeProbeServer* owner, qintptr descriptor)
      : QObject(owner), owner_(owner), socket_(new QSslSocket(this)) {
    connect(socket_, &QSslSocket::readyRead, this, &Connection::onReadyRead);
    connect(socket_, &QSslSocket::disconnected, this, &QObject::deleteLater);
    // The object is still under construction, so it is left to the event loop to delete. The
    // caller can still store the pointer, which turns null later.
    if (!socket_->setSocketDescriptor(descriptor)) {
      deleteLater();
      return;
    }
    const CertifiedKey& identity = testCertificates().nodes;
    socket_->setLocalCertificate(identity.certificate);
    socket_->setPrivateKey(identity.key);
    socket_->setPeerVerifyMode(QSslSocket::VerifyNone);
    // The certificate and key must be set by now, because the handshake that starts here presents
    // them.
    socket_->startServerEncryption();
  }
  bool hanging() const { return hanging_; }

 private:
  void onReadyRead() {
    // Later bytes are read and dropped, so that a connection gets one answer at most, even while
    // that answer is delayed.
    if (handled_) return void(socket_->readAll());
    if (reader_.feed(socket_->readAll()) == HttpRequestReader::State::Incomplete) return;
    handled_ = true;
    const QByteArray target = reader_.request().target;
    const qsizetype query = target.indexOf('?');
    // A target without a query or without "t" gives an empty host, which is recorded too and gets
    // the default behaviour unless scripted.
    const QString host =
        query < 0 ? QString() : QUrlQuery(QString::fromUtf8(target.mid(query + 1))).queryItemValue("t");
    owner_->probed_.append(host);
    const ProbeBehaviour behaviour = owner_->scripts_.value(host, owner_->default_);
    if (behaviour.kind == ProbeBehaviour::Kind::Hang) {
      // The socket stays open without an answer until the client disconnects or stop() deletes the
      // connection. hangingProbes() counts it until then.
      hanging_ = true;
      return;
    }
    // A scripted flag wins over the one in the demo node's data.
    const bool ipv6 = behaviour.ipv6.value_or(owner_->demoIpv6(host));
    const QString asked = behaviour.kind == ProbeBehaviour::Kind::WrongHost ? QStringLiteral("other.") + host : host;
    // The body's own object is the first level, so nesting 3 adds "[[]]" under "x". Values of 0
    // and 1 add nothing.
    const QByteArray extra = behaviour.nesting > 1 ? ",\"x\":" + QByteArray(behaviour.nesting - 1, '[') +
                                                         QByteArray(behaviour.nesting - 1, ']')
                                                   : QByteArray();
    const QByteArray body = QStringLiteral(R"({"t":"%1","delay":%2,"ip6":"%3")")
                                .arg(asked)
                                .arg(behaviour.delayMs)
                                .arg(ipv6 ? QStringLiteral("true") : QStringLiteral("false"))
                                .toUtf8() +
                            extra + '}';
    // Ends after its last header line. The further "\r\n" in the normal answer makes the blank
    // line, and without it the body reads as one more header.
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n";
    const QByteArray answer =
        behaviour.kind == ProbeBehaviour::Kind::NoBlankLine ? head + body : head + "\r\n" + body;
    if (behaviour.answerAfterMs <= 0) return send(answer);
    // The answer is captured by value, because this function has returned by the time it is sent.
    delay_ = Timer::oneShot(behaviour.answerAfterMs, this, [this, answer] { send(answer); });
  }
  void send(const QByteArray& answer) {
    socket_->write(answer);
    // Qt first writes out the pending data and then closes. The `disconnected` signal that follows
    // deletes this object.
    socket_->disconnectFromHost();
  }

  NodeProbeServer* owner_;
  QSslSocket* socket_;
  HttpRequestReader reader_;
  Timer delay_;
  bool handled_ = false;
  bool hanging_ = false;
};

class NodeProbeServer::Server : public QTcpServer {
 public:
  explicit Server(NodeProbeServer* owner) : QTcpServer(owner), owner_(owner) {}

 protected:
  void incomingConnection(qintptr descriptor) override {
    // Drops the pointers of finished connections on each arrival, so that the list does not grow
    // with every probe of a long run.
    owner_->connections_.removeIf([](const QPointer<Connection>& connection) { return connection.isNull(); });
    owner_->connections_.append(new Connection(owner_, descriptor));
  }

 private:
  NodeProbeServer* owner_;
};

NodeProbeServer::NodeProbeServer(QObject* parent) : QObject(parent), server_(new Server(this)) {}

// Stops here because the base class would delete child connections only after the fields they use
// are gone.
NodeProbeServer::~NodeProbeServer() { stop(); }

bool NodeProbeServer::start() {
  if (!testCertificates().error.isEmpty()) return false;
  // A whole region's probes arrive at once.
  server_->setListenBacklogSize(1024);
  // The backlog size above counts only if it is set before listen(). Port 0 lets the system
  // choose, and port() tells the result.
  if (!server_->listen(QHostAddress::LocalHost, 0)) return false;
  // A port that was just free and is closed again refuses connections.
  QTcpServer probe;
  if (!probe.listen(QHostAddress::LocalHost, 0)) return false;
  // Must be read before close(), after which the port reads as 0.
  refusedPort_ = probe.serverPort();
  probe.close();
  return true;
}

void NodeProbeServer::stop() {
  server_->close();
  // Deleting a connection turns its guarded pointer null but leaves the list as it is, so the loop
  // can go on.
  for (const QPointer<Connection>& connection : connections_)
    if (connection) delete connection.data();
  connections_.clear();
}

quint16 NodeProbeServer::port() const { return server_->serverPort(); }

int NodeProbeServer::hangingProbes() const {
  int count = 0;
  for (const QPointer<Connection>& connection : connections_)
    if (connection && connection->hanging()) ++count;
  return count;
}

// The first node with this host name decides. The flag may be the text "true" or a boolean; a
// missing flag, an unknown host or no node data gives false.
bool NodeProbeServer::demoIpv6(const QString& host) const {
  if (!nodes_) return false;
  for (const auto& [type, list] : nodes_->items()) {
    if (!list.is_array()) continue;
    for (const ordered_json& node : list) {
      if (!node.is_object()) continue;
      const auto named = node.find("host");
      if (named == node.end() || !named->is_string() || named->get<std::string>() != host.toStdString()) continue;
      const auto flag = node.find("ipv6_enable");
      return flag != node.end() && (*flag == "true" || *flag == true);
    }
  }
  return false;
}

// Call this after start(), since the port is 0 before the server listens. The port is written as a
// text, not as a number.
void NodeProbeServer::routeNodes(ordered_json& nodes) const {
  for (auto& [type, list] : nodes.items()) {
    if (!list.is_array()) continue;
    for (ordered_json& node : list) {
      if (!node.is_object()) continue;
      node["ip"] = "127.0.0.1";
      node["status_ip"] = "127.0.0.1";
      node["port"] = std::to_string(port());
    }
  }
}

}  // namespace morvaleq::standin
