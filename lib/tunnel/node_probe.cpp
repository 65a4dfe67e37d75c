#include "lib/tunnel/node_probe.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>
#include <system_error>

#include "lib/server/tls_client.h"
#include "platform/core/async.h"
#include "platform/core/bounded_json.h"
#include "platform/core/clock.h"
#include "platform/core/deployment_settings.h"
#include "platform/core/tcp_connect.h"

namespace morvaleq {

namespace {

using Kind = NodeProbeError::Kind;

constexpr qint64 kReadChunkBytes = 16 * 1024;

// One probe on one connection; `done` gets the answer or the failure once.
class ProbeExchange : public QObject {
 public:
  ProbeExchange(QString host, std::function<bool()> stillCurrent)
      : host_(std::move(host)), stillCurrent_(std::move(stillCurrent)) {}
  ~ProbeExchange() override {
    if (lookup_ >= 0) QHostInfo::abortHostLookup(lookup_);
  }

  void start(const QString& address, quint16 port) {
    port_ = port;
    QHostAddress literal;
    if (literal.setAddress(address)) return connectTo({literal});
    // A name is looked up first, and its addresses are tried in turn.
    lookup_ = QHostInfo::lookupHost(address, this, [this](const QHostInfo& found) {
      lookup_ = -1;
      if (found.error() != QHostInfo::NoError || found.addresses().isEmpty())
        return fail(Kind::ServerDown, QStringLiteral("Host lookup failed: ") + found.errorString());
      connectTo(found.addresses());
    });
  }
  Completer<QByteArray> done;

  void fail(Kind kind, const QString& message) {
    if (done.fail(std::make_exception_ptr(NodeProbeError(kind, message))) && stream_) stream_->close();
  }

 private:
  void connectTo(QList<QHostAddress> addresses) {
    addresses_ = std::move(addresses);
    connectNext();
  }
  void connectNext() {
    // The last one may be inside its own call right now.
    if (connector_) connector_->deleteLater();
    connector_ = new TcpConnector(this);
    connector_->start(addresses_.takeFirst(), port_, [this](int osError) {
      if (osError == 0) return onConnected();
      if (osError == int(std::errc::address_not_available))
        return fail(Kind::AddressNotAvailable, QStringLiteral("Connection failed: ") + osErrorText(osError));
      if (!addresses_.isEmpty()) return connectNext();
      fail(Kind::ServerDown, QStringLiteral("Connection failed: ") + osErrorText(osError));
    });
  }
  void onConnected() {
    if (!stillCurrent_()) return fail(Kind::Cancelled, QStringLiteral("a newer test of the node started"));
    stream_ = new TcpStream(
        connector_->takeDescriptor(), [this] { onReadable(); }, this);
    tls_ = std::make_unique<TlsClient>(host_);
    flush();
  }
  void onEncrypted() {
    if (!stillCurrent_()) return fail(Kind::Cancelled, QStringLiteral("a newer test of the node started"));
    requestSent_ = true;
    tls_->send(probeRequest(host_));
  }
  void onReadable() {
    while (!done.isCompleted()) {
      const QByteArray bytes = stream_->read(kReadChunkBytes);
      if (bytes.isEmpty()) break;
      tls_->receive(bytes);
      if (tls_->encrypted() && !requestSent_) onEncrypted();
      if (done.isCompleted()) return;
      answer_ += tls_->takeReceived();
      if (answer_.size() > kMaxProbeAnswerBytes)
        return fail(Kind::ServerDown, QStringLiteral("the answer is too long"));
      if (!flush()) return;
      // The node ends its answer by closing; the session's end says so first.
      if (tls_->closedByPeer()) return void(done.complete(answer_));
      // A short read took all there was; the stream calls again for more.
      if (bytes.size() < kReadChunkBytes) return;
    }
    if (stream_->ended()) onEnded();
  }
  // Sends what the session has for the node; false when the session or the
  // connection failed.
  bool flush() {
    if (!tls_->error().isEmpty()) {
      fail(Kind::ServerDown, tls_->error());
      return false;
    }
    const QByteArray bytes = tls_->takeOutgoing();
    if (!bytes.isEmpty()) stream_->write(bytes);
    if (!stream_->ended()) return true;
    onEnded();
    return false;
  }
  // The node ends its answer by closing (a reset among the ways); what
  // arrived until then is the answer.
  void onEnded() {
    if (done.isCompleted()) return;
    const int error = stream_->osError();
    if (error != 0 && error != ECONNRESET && error != EPIPE)
      return fail(Kind::ServerDown, QStringLiteral("Connection failed: ") + osErrorText(error));
    if (!tls_->encrypted()) return fail(Kind::ServerDown, QStringLiteral("closed before the answer"));
    done.complete(answer_);
  }

  QString host_;
  std::function<bool()> stillCurrent_;
  quint16 port_ = 0;
  int lookup_ = -1;
  QList<QHostAddress> addresses_;
  TcpConnector* connector_ = nullptr;
  TcpStream* stream_ = nullptr;
  std::unique_ptr<TlsClient> tls_;
  QByteArray answer_;
  bool requestSent_ = false;
};

}  // namespace

NodeProbeError::NodeProbeError(Kind kind, const QString& message)
    : std::runtime_error(message.toStdString()), kind_(kind) {}

qint64 nodeProbeTimeoutMs() {
  const qint64 value =
      DeploymentSettings::instance().integer("nodeProbeTimeoutMs", kDefaultNodeProbeTimeoutMs);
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
  const QByteArray utf8 = body.toUtf8();
  // Qt's reader alone would take 1024 levels; a text from outside gets the app's limit.
  if (!jsonNestingError(std::string_view(utf8.constData(), utf8.size())).empty()) return std::nullopt;
  const QJsonDocument document = QJsonDocument::fromJson(utf8);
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
  if (isNumber && std::isfinite(value))
    result.delayMs = qint64(std::clamp(value, 0.0, double(nodeProbeTimeoutMs())));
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
