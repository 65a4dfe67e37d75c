// The status ports of the demo nodes: one TLS port on 127.0.0.1 that answers
// the node probe for every demo node's host name (*.nodes.morvaleq.example,
// with a certificate of the stand-in's authority), and a port where nothing
// listens. What each node answers can be scripted by its host name.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <optional>

#include "stand-ins/service/demo_data.h"

namespace morvaleq::standin {

struct ProbeBehaviour {
  enum class Kind {
    Answer,       // the status page with "delay" and "ip6"
    WrongHost,    // "t" names another host
    NoBlankLine,  // the body follows the status line without a blank line
    Hang,         // reads the request and never answers
  };
  Kind kind = Kind::Answer;
  qint64 delayMs = 0;  // the answer's "delay"
  std::optional<bool> ipv6;  // the answer's "ip6"; default: the demo node's "ipv6_enable"
  qint64 answerAfterMs = 0;  // the answer leaves this long after the request (clock service)
  int nesting = 0;           // above 1: a field beside the others makes the body nest this many levels

  static ProbeBehaviour answer(qint64 delayMs = 0, std::optional<bool> ipv6 = std::nullopt) {
    ProbeBehaviour behaviour;
    behaviour.delayMs = delayMs;
    behaviour.ipv6 = ipv6;
    return behaviour;
  }
  static ProbeBehaviour nested(int levels) {
    ProbeBehaviour behaviour;
    behaviour.nesting = levels;
    return behaviour;
  }
  static ProbeBehaviour of(Kind kind) {
    ProbeBehaviour behaviour;
    behaviour.kind = kind;
    return behaviour;
  }
};

class NodeProbeServer : public QObject {
 public:
  explicit NodeProbeServer(QObject* parent = nullptr);
  ~NodeProbeServer() override;

  bool start();
  void stop();
  quint16 port() const;
  // A port of 127.0.0.1 where connections are refused.
  quint16 refusedPort() const { return refusedPort_; }

  // The answer for a host name; unscripted hosts answer as the default (delay 0).
  void script(const QString& host, ProbeBehaviour behaviour) { scripts_.insert(host, behaviour); }
  void setDefaultBehaviour(ProbeBehaviour behaviour) { default_ = behaviour; }
  void clearScripts() { scripts_.clear(); }
  // Where the IPv6 flag of unscripted answers comes from.
  void setNodes(const ordered_json* nodes) { nodes_ = nodes; }

  // The host names asked for ("t"), in order of arrival.
  QStringList probedHosts() const { return probed_; }
  int probesOf(const QString& host) const { return int(probed_.count(host)); }
  // Connections that hang right now.
  int hangingProbes() const;

  // Points every node of `nodes` (type -> list of node maps) at this server:
  // "ip" and "status_ip" 127.0.0.1, "port" this port.
  void routeNodes(ordered_json& nodes) const;

 private:
  class Connection;
  class Server;
  bool demoIpv6(const QString& host) const;

  Server* server_;
  quint16 refusedPort_ = 0;
  QHash<QString, ProbeBehaviour> scripts_;
  ProbeBehaviour default_;
  const ordered_json* nodes_ = nullptr;
  QStringList probed_;
  QList<QPointer<Connection>> connections_;
};

}  // namespace morvaleq::standin
