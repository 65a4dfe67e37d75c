/*
 * Runs a local service for the app to talk to: several service hosts, one host for each address
 * look-up and a server for node probes. Starting checks the certificates and keys, opens the hosts
 * and then fills the shared data, because the host lists in it need the hosts' addresses. A
 * request reaches route(), which answers the host test, configuration, failure reports and mirror
 * pages here and hands the rest to ServiceEndpoints; both sides work on the same data_. The
 * deployment settings are also derived from the running hosts, so they are read after a successful
 * start.
 */
#include "stand-ins/service/service_stand_in.h"

#include "platform/core/clock.h"
#include "platform/core/deployment_settings.h"
#include "platform/core/whole_file.h"
#include "stand-ins/service/mirror_page.h"
#include "stand-ins/service/service_endpoints.h"
#include "stand-ins/service/test_certificates.h"

namespace morvaleq::standin {

namespace {

// Starting from an explicit array makes an empty list come out as [] and not as null.
ordered_json textList(const QStringList& list) {
  ordered_json items = ordered_json::array();
  for (const QString& item : list) items.push_back(item.toStdString());
  return items;
}

// Demo configuration values: texts, as the server sends them.
ordered_json demoRemoteConfig() {
  // Numbers are texts here too, and the two switch values are JSON objects written as text, so a
  // reader has to parse them a second time.
  return ordered_json{
      {"config_update_interval", "15"},
      {"domain_check_period", "2"},
      {"official_web_domain", "https://www.morvaleq.example"},
      {"default_routing_mode", "global"},
      {"session_timeout_duration", "30"},
      {"app_review_switch", R"({"status":"0","macos":"all"})"},
      {"acc_deletion_status", R"({"status":"1","macos":"all"})"},
      {"req_append_clipboard_data", ""},
      {"contact_website", "https://www.morvaleq.example/contact"},
      {"faq_link", "https://www.morvaleq.example/faq"},
      {"home_notice_bar", "Welcome to Morvaleq"},
  };
}

ordered_json demoUpdateInfo() {
  return ordered_json{
      {"version", "1.6.0"},
      {"message", "Faster connections and fixes."},
      {"force_version", "1.0.0"},
      {"url", "https://www.morvaleq.example/download/manifest.json"},
  };
}

}  // namespace

// findRoute accepts exactly these paths, and mirrorPageUrls lists them in this order. mirrorPage
// picks the encoding by the end of the path and treats any unmatched one as the two-block page, so
// a new entry needs a branch there as well.
const QList<QByteArray> ServiceStandIn::kMirrorPagePaths = {
    "/needle/plain.html",
    "/needle/entities.html",
    "/needle/unicode.html",
    "/needle/two-blocks.html",
};

void ServiceData::touchConfig() { lastModified["config"] = clockService().nowMs(); }

ServiceStandIn::ServiceStandIn(QObject* parent)
    : QObject(parent), endpoints_(std::make_unique<ServiceEndpoints>(*this)) {}

// Stops the hosts explicitly while the members they call back into still exist.
ServiceStandIn::~ServiceStandIn() { stop(); }

// Returns false with the reason in error_. It begins with stop(), so it can be called again to
// restart. The checks that need no network come first, and a failure after the first host is open
// calls stop() so that no half-started set remains.
bool ServiceStandIn::start(const QList<quint16>& ports, const QString& caPath) {
  stop();
  error_.clear();
  const TestCertificates& certificates = testCertificates();
  if (!certificates.error.isEmpty()) {
    error_ = QStringLiteral("test certificates: ") + certificates.error;
    return false;
  }
  QString problem;
  if (!signSubstitution(&problem)) {
    error_ = problem;
    return false;
  }
  // Checked at the start because mirrorPage encrypts its host lists with this key.
  if (deploymentStorageKey().isEmpty()) {
    error_ = QStringLiteral("storageKey is not 44 Base64 characters of a 32-byte key");
    return false;
  }

  caPath_ = caPath;
  if (caPath_.isEmpty()) {
    // The directory is kept as a member because QTemporaryDir deletes its folder when destroyed,
    // and the certificate file must outlast this call. A restart without a path makes a new
    // directory, so the path changes.
    caDir_ = std::make_unique<QTemporaryDir>();
    caPath_ = caDir_->filePath(QStringLiteral("stand-in-ca.pem"));
  }
  if (const auto failure = writeWholeFile(caPath_, certificates.authorityPem)) {
    error_ = QStringLiteral("cannot write %1: %2").arg(caPath_, failure->reason);
    return false;
  }

  for (quint16 port : ports) {
    // The index passed in equals the host's later place in hosts_, since a host is added only
    // after it listens.
    auto host = std::make_unique<StandInHost>(this, int(hosts_.size()));
    if (!host->listen(port)) {
      error_ = QStringLiteral("cannot listen on 127.0.0.1:%1").arg(port);
      stop();
      return false;
    }
    hosts_.push_back(std::move(host));
  }
  // lookupHost and lookupUrl find a host by its role's distance from IpDetails, so this order must
  // match the order of the enum.
  for (HostRole role : {HostRole::IpDetails, HostRole::PublicIp, HostRole::CountryByIp}) {
    auto host = std::make_unique<StandInHost>(this, 0, role);
    if (!host->listen(0)) {
      error_ = QStringLiteral("cannot listen on 127.0.0.1 for an address look-up");
      stop();
      return false;
    }
    lookupHosts_.push_back(std::move(host));
  }
  probes_ = std::make_unique<NodeProbeServer>();
  if (!probes_->start()) {
    error_ = QStringLiteral("cannot listen on 127.0.0.1 for the node probes");
    stop();
    return false;
  }
  // Comes after the hosts listen, since the lists it fills are built from their addresses.
  fillDemoData();
  // The probe server gets a pointer into data_. Later fills assign into the same object, so the
  // pointer still leads to the current nodes.
  probes_->setNodes(&data_.demo.nodes);
  return true;
}

void ServiceStandIn::routeDemoNodesToProbes() {
  if (probes_) probes_->routeNodes(data_.demo.nodes);
}

// May be called repeatedly or before any start, as empty lists and a null probe server are fine.
// The data and recorded requests are kept; the next successful start refills the data.
void ServiceStandIn::stop() {
  for (auto& host : hosts_) host->stop();
  hosts_.clear();
  for (auto& host : lookupHosts_) host->stop();
  lookupHosts_.clear();
  probes_.reset();
}

void ServiceStandIn::fillDemoData() {
  // How this run pays is no demo data: the program sets it before the start.
  const std::optional<qint64> payAfterMs = data_.demo.payAfterMs;
  // Drops everything gathered during the run, including failure reports and values set through
  // configControl. Only payAfterMs is carried over, and it is put back after makeDemoData has
  // replaced the demo part.
  data_ = ServiceData{};
  data_.hub = hostUrls();
  // The mirror pages are announced on the last service host only; with three hosts that is index
  // 2.
  data_.needle = hosts_.empty() ? QStringList() : mirrorPageUrls(hostCount() - 1);
  data_.mirrorHosts = hostUrls();
  data_.remoteConfig = demoRemoteConfig();
  data_.updateInfo = demoUpdateInfo();
  // Merged second, so a key found in both sets takes the value from demoServiceConfig.
  data_.remoteConfig.update(demoServiceConfig());
  data_.demo = makeDemoData(clockService().nowMs());
  data_.demo.payAfterMs = payAfterMs;
  data_.touchConfig();
}

QStringList ServiceStandIn::hostUrls() const {
  QStringList urls;
  for (const auto& host : hosts_) urls << host->baseUrl();
  return urls;
}

// Reaches only the hosts that exist now. A restart creates new ones, so the setting has to be made
// again.
void ServiceStandIn::setKeepAlive(bool on) {
  for (const auto& host : hosts_) host->setKeepAlive(on);
  for (const auto& host : lookupHosts_) host->setKeepAlive(on);
}

QStringList ServiceStandIn::mirrorPageUrls(int hostIndex) const {
  QStringList urls;
  for (const QByteArray& path : kMirrorPagePaths)
    urls << hosts_.at(hostIndex)->baseUrl() + QString::fromLatin1(path);
  return urls;
}

StandInHost& ServiceStandIn::lookupHost(HostRole role) {
  return *lookupHosts_.at(size_t(role) - size_t(HostRole::IpDetails));
}

QString ServiceStandIn::lookupUrl(HostRole role) const {
  const size_t at = size_t(role) - size_t(HostRole::IpDetails);
  // The subtraction is unsigned, so a role placed before IpDetails wraps to a huge number and
  // fails the bound like one past the end. Both give an empty text, as does a call before the
  // start, where lookupHost would throw.
  return at < lookupHosts_.size() ? lookupHosts_[at]->baseUrl() : QString();
}

QSslCertificate ServiceStandIn::caCertificate() const { return testCertificates().authority; }

// Works on a copy of the default configuration: the test authority is added to the usual ones, and
// the process-wide default stays as it is.
QSslConfiguration ServiceStandIn::trustingConfiguration() const {
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  configuration.addCaCertificate(caCertificate());
  return configuration;
}

ordered_json ServiceStandIn::deploymentSettings() const {
  auto& settings = DeploymentSettings::instance();
  return ordered_json{
      {"builtInHosts", textList(hostUrls())},
      {"builtInMirrorPages", textList(hosts_.empty() ? QStringList() : mirrorPageUrls(hostCount() - 1))},
      {"ipDetailsServiceUrl", lookupUrl(HostRole::IpDetails).toStdString()},
      {"publicIpServiceUrl", lookupUrl(HostRole::PublicIp).toStdString()},
      {"countryByIpServiceUrl", lookupUrl(HostRole::CountryByIp).toStdString()},
      {"extraTrustedRootCertificates", textList({caPath_})},
      {"storageKey", settings.value("storageKey")},
      {"signSubstitution", settings.value("signSubstitution")},
  };
}

// Changes the settings of the whole process. The host addresses are fixed at this moment, so after
// a restart on other ports it must be called again.
void ServiceStandIn::overrideDeploymentSettings() const {
  const ordered_json settings = deploymentSettings();
  for (auto it = settings.begin(); it != settings.end(); ++it)
    DeploymentSettings::instance().override(it.key(), it.value());
}

void ServiceStandIn::clearRequests() {
  requests_.clear();
  for (auto& host : hosts_) host->clearRequests();
  for (auto& host : lookupHosts_) host->clearRequests();
}

const ServiceStandIn::Route* ServiceStandIn::findRoute(const QByteArray& path) {
  // The tables are static, so the returned pointer stays valid after the call. The mirror pages
  // share one route whose path is left empty, because they are matched against kMirrorPagePaths
  // instead.
  static const Route kRoutes[] = {
      {"/light/link", "GET", &ServiceStandIn::hostTest},
      {"/light/dispatch/v2", "GET", &ServiceStandIn::dispatch},
      {"/api/v2/domain/report", "POST", &ServiceStandIn::failureReport},
  };
  static const Route kMirrorRoute{"", "GET", &ServiceStandIn::mirrorPage};
  for (const Route& route : kRoutes)
    if (path == route.path) return &route;
  return kMirrorPagePaths.contains(path) ? &kMirrorRoute : nullptr;
}

bool ServiceStandIn::hasRoute(const RecordedRequest& request) const {
  // The method is not looked at, so a known path with the wrong method still counts as a route and
  // gets its 405 from route().
  return (request.role == HostRole::Service && findRoute(request.path)) || endpoints_->handles(request);
}

HttpReply ServiceStandIn::route(const RecordedRequest& request) {
  // The look-up hosts skip this table, so a service path asked of them goes to the endpoints. The
  // method is checked before the scripted refusal, so a 405 is sent without asking for one.
  const Route* found = request.role == HostRole::Service ? findRoute(request.path) : nullptr;
  if (!found) return endpoints_->route(request);
  if (request.method != found->method) return HttpReply{405, {}, {}, {{"Allow", found->method}}, {}};
  // Dispatch commands take their scripted refusals themselves, with their context.
  if (request.path != "/light/dispatch/v2")
    if (auto refusal = endpoints_->scriptedRefusal(request)) return *refusal;
  return (this->*found->handler)(request);
}

HttpReply ServiceStandIn::jsonReply(ordered_json body, int status) const {
  // The body is a copy, so the added stamps do not reach the caller's object. A body that brings
  // its own "last_modified" keeps it.
  if (!data_.lastModified.empty() && body.is_object() && !body.contains("last_modified"))
    body["last_modified"] = data_.lastModified;
  return HttpReply{status, {}, "application/json; charset=utf-8", {}, QByteArray::fromStdString(body.dump())};
}

// The two forms differ in where the failure shows: a dispatch refusal is HTTP 200 with "status"
// set to "fail" and ignores apiStatus, while the other form uses apiStatus both as the HTTP status
// and as the error code.
HttpReply ServiceStandIn::refusal(ReplyForm form, const QString& reason, int apiStatus) const {
  const std::string text = reason.toStdString();
  if (form == ReplyForm::Dispatch)
    return HttpReply{200,
                     {},
                     "application/json; charset=utf-8",
                     {},
                     QByteArray::fromStdString(ordered_json{{"status", "fail"}, {"reason", text}}.dump())};
  return HttpReply{
      apiStatus,
      {},
      "application/json; charset=utf-8",
      {},
      QByteArray::fromStdString(
          ordered_json{{"error", {{"code", apiStatus}, {"reason", text}, {"message", text}}}}.dump())};
}

HttpReply ServiceStandIn::hostTest(const RecordedRequest&) {
  return jsonReply(ordered_json{{"status", "ok"},
                                {"mark", "morvaleq"},
                                {"country_code", data_.countryCode.toStdString()},
                                {"ip", "127.0.0.1"}});
}

HttpReply ServiceStandIn::dispatch(const RecordedRequest& request) {
  const QString command = request.queryValue("cmd");
  if (command == QLatin1String("const")) {
    if (auto refusal = endpoints_->scriptedRefusal(request)) return *refusal;
    // A copy is extended, so the host lists added below never enter remoteConfig. They are joined
    // with "|", as in "a|b", and a value set under the same key through configControl wins.
    ordered_json kv = data_.remoteConfig.is_object() ? data_.remoteConfig : ordered_json::object();
    if (!kv.contains("hub_domains")) kv["hub_domains"] = data_.hub.join(QLatin1Char('|')).toStdString();
    if (!kv.contains("hub_needles")) kv["hub_needles"] = data_.needle.join(QLatin1Char('|')).toStdString();
    return jsonReply(ordered_json{{"status", "ok"}, {"const", {{"kv", kv}, {"update", data_.updateInfo}}}});
  }
  return endpoints_->dispatch(request);
}

HttpReply ServiceStandIn::failureReport(const RecordedRequest& request) {
  ordered_json body = request.jsonBody();
  if (!body.is_object()) return refusal(ReplyForm::Api, QStringLiteral("invalid body"), 400);
  // The report is stored as received; only a body that is no object is refused. The reply gives
  // the current host and mirror lists as arrays, where the configuration has them as joined texts.
  data_.reports.append(std::move(body));
  return jsonReply(
      ordered_json{{"status", "ok"}, {"hub", textList(data_.hub)}, {"needle", textList(data_.needle)}});
}

HttpReply ServiceStandIn::mirrorPage(const RecordedRequest& request) {
  const QByteArray key = deploymentStorageKey();
  auto block = [&](const QStringList& hosts, MirrorEncoding encoding) {
    return mirrorBlock(encryptHostList(hosts, key), encoding);
  };
  // This list is separate from the hub list, so the pages can be made to announce other hosts than
  // the configuration does.
  const QStringList& hosts = data_.mirrorHosts;
  QList<QByteArray> blocks;
  if (request.path.endsWith("/plain.html")) {
    blocks << block(hosts, MirrorEncoding::Plain);
  } else if (request.path.endsWith("/entities.html")) {
    blocks << block(hosts, MirrorEncoding::HtmlEntities);
  } else if (request.path.endsWith("/unicode.html")) {
    blocks << block(hosts, MirrorEncoding::UnicodeEscapes);
  } else {
    // Two blocks that share one host, so that a reader must drop the duplicate.
    const qsizetype half = hosts.size() / 2;
    // With three hosts, half is 1: the first block takes hosts 0 and 1, the second hosts 1 and 2.
    // With a single host both blocks hold that one.
    blocks << block(hosts.mid(0, half + 1), MirrorEncoding::Plain)
           << block(hosts.mid(qMax<qsizetype>(half, 0)), MirrorEncoding::HtmlEntities);
  }
  if (key.isEmpty()) return emptyReply(500);
  // The namespace is spelled out because inside the class the plain name would find this method
  // and not the free function that builds the page.
  return HttpReply{200, {}, "text/html; charset=utf-8", {}, standin::mirrorPage(blocks)};
}

}  // namespace morvaleq::standin
