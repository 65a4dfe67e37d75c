// A stand-in for the service's server, for development and tests; not part of
// the app. Several HTTPS hosts on 127.0.0.1 share one server state (what the
// real service keeps), each host with its own script of faults.
#pragma once

#include <QObject>
#include <QSslConfiguration>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "stand-ins/service/demo_data.h"
#include "stand-ins/service/node_probe_server.h"
#include "stand-ins/service/stand_in_host.h"

namespace morvaleq::standin {

class ServiceEndpoints;

// The server's state that every host answers from. Tests change it directly.
struct ServiceData {
  // "const" → "kv" of the configuration reply: text values. "hub_domains" and
  // "hub_needles" come from `hub` and `needle` unless set here.
  ordered_json remoteConfig = ordered_json::object();
  ordered_json updateInfo = ordered_json::object();  // "const" → "update"
  // "last_modified" of every default reply: resource key → milliseconds since
  // the epoch (or a date text); left out when empty.
  ordered_json lastModified = ordered_json::object();
  QStringList hub;                             // the failure report's "hub"
  QStringList needle;                          // the failure report's "needle"
  QStringList mirrorHosts;                     // the host list that the mirror pages carry
  QString countryCode = QStringLiteral("US");  // "/light/link" → "country_code"
  QList<ordered_json> reports;                 // bodies of the failure reports received
  DemoData demo;                               // accounts, plans, orders, nodes, content (demo_data.h)

  // The configuration changed now (clock service): moves "config" in `lastModified`.
  void touchConfig();
};

class ServiceStandIn : public QObject {
  Q_OBJECT

 public:
  // Mirror pages, on every host: path and the form of their block(s).
  static const QList<QByteArray> kMirrorPagePaths;

  explicit ServiceStandIn(QObject* parent = nullptr);
  ~ServiceStandIn() override;

  // One host per port (0: an ephemeral one). The CA certificate goes to
  // `caPath`, or into a private temporary folder when empty. False, with
  // errorString(), when anything could not be set up. The server's state
  // starts afresh from the demo data; only the paying delay stays.
  bool start(const QList<quint16>& ports = {0}, const QString& caPath = QString());
  void stop();
  QString errorString() const { return error_; }

  int hostCount() const { return int(hosts_.size()); }
  StandInHost& host(int index) { return *hosts_.at(index); }
  QStringList hostUrls() const;
  // StandInHost::setKeepAlive on every host, the look-ups' too.
  void setKeepAlive(bool on);
  QStringList mirrorPageUrls(int hostIndex) const;

  ServiceData& data() { return data_; }

  // The public address look-ups (IpDetails, PublicIp, CountryByIp), each on
  // a host of its own with its base address at the root.
  StandInHost& lookupHost(HostRole role);
  QString lookupUrl(HostRole role) const;

  // The demo nodes' status ports; null while stopped.
  NodeProbeServer* nodeProbes() { return probes_.get(); }
  // Points every demo node at the probe server, so that node tests reach it.
  void routeDemoNodesToProbes();

  QSslCertificate caCertificate() const;
  QString caCertificatePath() const { return caPath_; }
  // The default TLS configuration with the stand-in's authority trusted too.
  QSslConfiguration trustingConfiguration() const;

  // What the app's deployment file needs to use this stand-in: the host and
  // mirror lists, the address look-ups, the extra trusted root, the storage
  // key and the signing substitution in force.
  ordered_json deploymentSettings() const;
  // Sets deploymentSettings() as overrides of this process (in-process tests).
  void overrideDeploymentSettings() const;

  // Every request of every host, in the order they arrived.
  QList<RecordedRequest> requests() const { return requests_; }
  void clearRequests();

 private:
  friend class StandInHost;
  friend class ServiceEndpoints;

  void record(const RecordedRequest& request) { requests_.append(request); }
  bool hasRoute(const RecordedRequest& request) const;
  HttpReply route(const RecordedRequest& request);
  HttpReply refusal(ReplyForm form, const QString& reason, int apiStatus = 403) const;
  HttpReply jsonReply(ordered_json body, int status = 200) const;
  HttpReply hostTest(const RecordedRequest& request);
  HttpReply dispatch(const RecordedRequest& request);
  HttpReply failureReport(const RecordedRequest& request);
  HttpReply mirrorPage(const RecordedRequest& request);

  struct Route {
    const char* path;
    const char* method;
    HttpReply (ServiceStandIn::*handler)(const RecordedRequest&);
  };
  static const Route* findRoute(const QByteArray& path);
  void fillDemoData();

  std::vector<std::unique_ptr<StandInHost>> hosts_;
  std::vector<std::unique_ptr<StandInHost>> lookupHosts_;  // in the order of HostRole after Service
  std::unique_ptr<ServiceEndpoints> endpoints_;
  std::unique_ptr<NodeProbeServer> probes_;
  ServiceData data_;
  QList<RecordedRequest> requests_;
  std::unique_ptr<QTemporaryDir> caDir_;
  QString caPath_;
  QString error_;
};

}  // namespace morvaleq::standin
