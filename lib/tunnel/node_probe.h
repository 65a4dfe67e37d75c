// The probe of a node's status port: TLS over TCP with the node's host as the
// server name, one request for the node's state, the answer read until the
// node closes the connection. The node's certificate is verified for its host
// against the same roots as every request of the app.
#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>

namespace morvaleq {

// The deployment setting "nodeProbeTimeoutMs": the whole probe, from the
// connection to the last byte, ends by then. A value that is not a whole
// number above 0 counts as the default, so the limit cannot be turned off.
inline constexpr qint64 kDefaultNodeProbeTimeoutMs = 10 * 1000;
qint64 nodeProbeTimeoutMs();

// A probe answer is a short status line and a small JSON body; more than
// this is no answer of a node.
inline constexpr qint64 kMaxProbeAnswerBytes = 64 * 1024;

class NodeProbeError : public std::runtime_error {
 public:
  enum class Kind {
    ServerDown,           // no usable answer, or none in time
    AddressNotAvailable,  // the system could not assign the address to connect from or to
    Cancelled,            // a newer test of the node started meanwhile
  };
  NodeProbeError(Kind kind, const QString& message);
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// "GET /system/state?t=<host> HTTP/1.1\r\nHost: <host>\r\nConnection: close\r\n\r\n".
QByteArray probeRequest(const QString& host);

struct ProbeAnswer {
  qint64 delayMs = 0;
  bool ipv6 = false;
};
// The answer's body after the first blank line ("{}" without one), read as a
// JSON object; none unless it is one whose "t" is `host` and that nests no
// deeper than kMaxJsonNesting.
std::optional<ProbeAnswer> readProbeAnswer(const QByteArray& answer, const QString& host);

// Connects to `address`:`port`, checks `stillCurrent` once connected and once
// encrypted (Cancelled when it says no), sends the request and gives the whole
// answer. Fails with NodeProbeError; the connection is closed in every case.
QCoro::Task<QByteArray> exchangeProbe(QString address, quint16 port, QString host,
                                      std::function<bool()> stillCurrent);

}  // namespace morvaleq
