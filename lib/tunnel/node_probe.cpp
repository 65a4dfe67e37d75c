#include "lib/tunnel/node_probe.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpSocket>
#include <algorithm>
#include <cmath>
#include <system_error>
#include <memory>

#include "lib/server/tls_client.h"
#include "platform/core/async.h"
#include "platform/core/clock.h"
#include "platform/core/deployment_settings.h"
#include "platform/core/tcp_connect.h"

namespace morvaleq {

namespace {

using Kind = NodeProbeError::Kind;

constexpr qint64 kReadChunkBytes = 16 * 1024;

// One probe on one socket; `done` gets the answer or the failure once.
class ProbeExchange : public QObject {
 public:
  ProbeExchange(QString host, std::function<bool()> stillCurrent)
      : host_(std::move(host)), stillCurrent_(std::move(stillCurrent)), socket_(new QTcpSocket(this)) {
    connect(socket_, &QTcpSocket::connected, this, &ProbeExchange::onConnected);
    connect(socket_, &QTcpSocket::readyRead, this, &ProbeExchange::onReadyRead);
    connect(socket_, &QTcpSocket::disconnected, this, &ProbeExchange::onDisconnected);
    connect(socket_, &QTcpSocket::errorOccurred, this, &ProbeExchange::onError);
  }
  ~ProbeExchange() override { socket_->abort(); }

  void start(const QString& address, quint16 port) {
    QHostAddress literal;
    if (!literal.setAddress(address)) {
      // A name goes through the network layer's lookup.
      socket_->connectToHost(address, port);
      return;
    }
    connector_ = new TcpConnector(this);
    connector_->start(literal, port, [this](int osError) {
      if (osError == int(std::errc::address_not_available))
        return fail(Kind::AddressNotAvailable, QStringLiteral("Connection failed: ") + osErrorText(osError));
      if (osError != 0) return fail(Kind::ServerDown, QStringLiteral("Connection failed: ") + osErrorText(osError));
      if (!connector_->handOver(*socket_)) return fail(Kind::ServerDown, socket_->errorString());
      onConnected();
    });
  }
  Completer<QByteArray> done;

  void fail(Kind kind, const QString& message) {
    if (done.fail(std::make_exception_ptr(NodeProbeError(kind, message)))) socket_->abort();
  }

 private:
  void onConnected() {
    if (!stillCurrent_()) return fail(Kind::Cancelled, QStringLiteral("a newer test of the node started"));
    tls_ = std::make_unique<TlsClient>(host_);
    flush();
  }
  void onEncrypted() {
    if (!stillCurrent_()) return fail(Kind::Cancelled, QStringLiteral("a newer test of the node started"));
    requestSent_ = true;
    tls_->send(probeRequest(host_));
  }
  void onReadyRead() {
    while (tls_ && !done.isCompleted() && socket_->bytesAvailable() > 0) {
      tls_->receive(socket_->read(kReadChunkBytes));
      if (tls_->encrypted() && !requestSent_) onEncrypted();
      if (done.isCompleted()) return;
      answer_ += tls_->takeReceived();
      if (answer_.size() > kMaxProbeAnswerBytes) return fail(Kind::ServerDown, QStringLiteral("the answer is too long"));
      if (!flush()) return;
      // The node ends its answer by closing; the session's end says so first.
      if (tls_->closedByPeer()) done.complete(answer_);
    }
  }
  // Sends what the session has for the node; false when the session failed.
  bool flush() {
    if (!tls_->error().isEmpty()) {
      fail(Kind::ServerDown, tls_->error());
      return false;
    }
    const QByteArray bytes = tls_->takeOutgoing();
    if (!bytes.isEmpty()) socket_->write(bytes);
    return true;
  }
  void onDisconnected() {
    if (done.isCompleted()) return;
    onReadyRead();
    if (done.isCompleted()) return;
    if (!tls_ || !tls_->encrypted()) return fail(Kind::ServerDown, QStringLiteral("closed before the answer"));
    done.complete(answer_);
  }
  void onError(QAbstractSocket::SocketError error) {
    // The node ends its answer by closing; what arrived until then is the answer.
    if (error == QAbstractSocket::RemoteHostClosedError) return onDisconnected();
    fail(Kind::ServerDown, socket_->errorString());
  }

  QString host_;
  std::function<bool()> stillCurrent_;
  QTcpSocket* socket_;
  TcpConnector* connector_ = nullptr;
  std::unique_ptr<TlsClient> tls_;
  QByteArray answer_;
  bool requestSent_ = false;
};

}  // namespace

NodeProbeError::NodeProbeError(Kind kind, const QString& message)
    : std::runtime_error(message.toStdString()), kind_(kind) {}

qint64 nodeProbeTimeoutMs() {
  const qint64 value = DeploymentSettings::instance().integer("nodeProbeTimeoutMs", kDefaultNodeProbeTimeoutMs);
  return value > 0 ? value : kDefaultNodeProbeTimeoutMs;
}

QByteArray probeRequest(const QString& host) {
  return (QStringLiteral("GET /system/state?t=") + host + QStringLiteral(" HTTP/1.1\r\nHost: ") + host +
          QStringLiteral("\r\nConnection: close\r\n\r\n"))
      .toUtf8();
}

std::optional<ProbeAnswer> readProbeAnswer(const QByteArray& answer, const QString& host) {
  const QString text = QString::fromUtf8(answer);
  const qsizetype split = text.indexOf(QStringLiteral("\r\n\r\n"));
  QString body = QStringLiteral("{}");
  if (split >= 0) {
    // The second piece of the split: up to the next blank line, if any.
    const qsizetype start = split + 4;
    const qsizetype next = text.indexOf(QStringLiteral("\r\n\r\n"), start);
    body = text.mid(start, next < 0 ? -1 : next - start);
  }
  const QJsonDocument document = QJsonDocument::fromJson(body.toUtf8());
  if (!document.isObject()) return std::nullopt;
  const QJsonObject object = document.object();
  const QJsonValue asked = object.value(QStringLiteral("t"));
  if (!asked.isString() || asked.toString() != host) return std::nullopt;
  ProbeAnswer result;
  const QJsonValue delay = object.value(QStringLiteral("delay"));
  bool isNumber = delay.isDouble();
  double value = delay.toDouble();
  if (delay.isString()) value = delay.toString().trimmed().toDouble(&isNumber);
  // A node cannot hold a region test open for longer than a probe may last.
  if (isNumber && std::isfinite(value)) result.delayMs = qint64(std::clamp(value, 0.0, double(nodeProbeTimeoutMs())));
  result.ipv6 = object.value(QStringLiteral("ip6")).toVariant().toString() == QStringLiteral("true");
  return result;
}

QCoro::Task<QByteArray> exchangeProbe(QString address, quint16 port, QString host,
                                      std::function<bool()> stillCurrent) {
  // The answer completes inside the socket's own signals: the socket goes later.
  std::shared_ptr<ProbeExchange> exchange(new ProbeExchange(host, std::move(stillCurrent)),
                                          [](ProbeExchange* done) { done->deleteLater(); });
  exchange->start(address, port);
  std::optional<QByteArray> answer = co_await withTimeout(exchange->done.future(), nodeProbeTimeoutMs());
  if (!answer) {
    exchange->fail(Kind::ServerDown, QStringLiteral("no answer in time"));
    throw NodeProbeError(Kind::ServerDown, QStringLiteral("no answer in time"));
  }
  co_return *answer;
}

}  // namespace morvaleq
