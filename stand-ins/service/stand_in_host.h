// One host name of the service's stand-in: an HTTPS port on 127.0.0.1 with its
// own script of faults and its own record of what it received.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <deque>
#include <map>
#include <optional>

#include "platform/core/clock.h"
#include "stand-ins/service/http_message.h"
#include "stand-ins/service/request_signature.h"

namespace morvaleq::standin {

class ServiceStandIn;

// What a host serves: the service's own API, or one of the public address
// look-ups that the app asks for the country of its public address.
enum class HostRole { Service, IpDetails, PublicIp, CountryByIp };

struct RecordedRequest {
  int host = 0;  // index of the host that received it (among the hosts of its role)
  HostRole role = HostRole::Service;
  QByteArray method;
  QByteArray target;  // the raw request target, byte for byte
  QByteArray path;    // the target before "?"
  QByteArray query;   // the target after "?", still encoded
  HeaderList headers;
  QByteArray body;
  SignatureResult signature;
  qint64 receivedMs = 0;  // on the clock service
  int connection = 0;     // the TCP connection that carried it, numbered from 1 per host
  int onConnection = 0;   // its place among the requests of that connection, from 1

  QByteArray header(const QByteArray& name) const { return headerValue(headers, name); }
  // A query parameter's raw (encoded) value; nothing when absent.
  std::optional<QByteArray> rawQueryValue(const QByteArray& name) const;
  QString queryValue(const QByteArray& name) const;  // percent-decoded, UTF-8
  ordered_json jsonBody() const;                     // null when the body is no JSON
};

// What a host does with requests to one route, instead of its default.
// A reply with neither `status` nor `body` runs the default after the delay.
struct ScriptedReply {
  std::optional<int> status;
  QByteArray reasonPhrase;
  std::optional<QByteArray> body;
  QByteArray contentType = "application/json; charset=utf-8";
  HeaderList headers;
  qint64 delayMs = 0;          // on the clock service, so virtual time moves it
  bool hang = false;           // never answered while the stand-in runs
  int times = -1;              // requests it serves before the next one applies; -1: all
  bool checkSignature = true;  // a bad sign is refused before the scripted answer
  // Sent with the status and the body, then the connection stays open and the
  // reply unfinished (it counts as hanging). See replyUnfinished.
  bool holdOpen = false;
  std::optional<qint64> announcedLength;  // as HttpReply's
};

ScriptedReply replyStatus(int status, QByteArray body = {});
ScriptedReply replyJson(const ordered_json& body, int status = 200);
ScriptedReply replyBody(QByteArray body, QByteArray contentType, int status = 200);
ScriptedReply replyDelay(qint64 delayMs);
ScriptedReply replyHang();
// Status 200, a Content-Length of `announcedLength` (-1: none), the first
// bytes of the body, and then nothing more while the stand-in runs.
ScriptedReply replyUnfinished(QByteArray bodyStart, qint64 announcedLength);

enum class CertificateMode {
  Trusted,     // 127.0.0.1 and localhost, signed by the stand-in's authority
  SelfSigned,  // right names, nobody trusted signed it
  OtherName,   // signed by the authority for another host name
};

class StandInHost : public QObject {
  Q_OBJECT

 public:
  StandInHost(ServiceStandIn* service, int index, HostRole role = HostRole::Service,
              QObject* parent = nullptr);
  ~StandInHost() override;

  int index() const { return index_; }
  HostRole role() const { return role_; }
  quint16 port() const { return port_; }
  QString baseUrl() const;  // "https://127.0.0.1:<port>"

  // `route` is a path ("/light/link"), a path with query pairs that must all
  // be present ("/light/dispatch/v2?cmd=const"), or "*" for any path. Replies
  // queue per route; a route with query pairs wins over its bare path, which
  // wins over "*".
  void script(const QByteArray& route, ScriptedReply reply);
  void clearScripts();

  void setCertificateMode(CertificateMode mode) { certificateMode_ = mode; }
  CertificateMode certificateMode() const { return certificateMode_; }

  // Off: every connection serves one request and closes after the reply.
  // On: a connection stays open after a reply, as most web servers keep
  // them, and serves the client's next request on it; a request that asks
  // for "Connection: close" still has its connection closed after its reply.
  // RecordedRequest::onConnection tells which request a connection carried.
  void setKeepAlive(bool on) { keepAlive_ = on; }
  bool keepAlive() const { return keepAlive_; }

  // Stops listening (connections are refused; the port stays this host's)
  // and starts again on the same port.
  void closePort();
  bool openPort();
  bool isListening() const;
  // An outage: the port closes after `afterMs` and opens again `forMs` later,
  // both on the clock service. A new outage replaces one that is scheduled.
  void scheduleOutage(qint64 afterMs, qint64 forMs);

  QList<RecordedRequest> requests() const { return requests_; }
  QList<RecordedRequest> requests(const QByteArray& path) const;
  void clearRequests() { requests_.clear(); }
  int hangingRequests() const;
  // Requests held back by a script, hanging or waiting out a delay.
  int parkedRequests() const;

  bool listen(quint16 port);
  void stop();

 signals:
  void requestReceived(const morvaleq::standin::RecordedRequest& request);

 private:
  class Server;
  class Connection;
  friend class Connection;

  void releaseHeldPort();
  void handle(Connection* connection, const HttpRequest& request);
  std::optional<ScriptedReply> takeScript(const QByteArray& path, const QByteArray& query);
  void answer(Connection* connection, const RecordedRequest& request,
              const std::optional<ScriptedReply>& script);

  ServiceStandIn* service_;
  int index_;
  HostRole role_;
  quint16 port_ = 0;
  Server* server_;
  CertificateMode certificateMode_ = CertificateMode::Trusted;
  bool keepAlive_ = false;
  int connectionsAccepted_ = 0;
  std::map<QByteArray, std::deque<ScriptedReply>> scripts_;
  QList<RecordedRequest> requests_;
  QList<QPointer<Connection>> connections_;
  Timer outageStart_;
  Timer outageEnd_;
  int heldPort_ = -1;  // the port while it is closed
};

}  // namespace morvaleq::standin
