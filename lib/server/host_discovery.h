// The hosts of the service's server: the current host that every request
// goes to, the host and mirror-page lists, the host tests, the search over
// the known sources with its failure report, the mirror pages that carry
// encrypted host lists, and the stored lists.
//
// One process-wide state (`HostDiscovery::instance()`), changed only on the
// event loop between waits. Hosts and mirror pages are taken only in the
// forms below, whatever their source.
#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QRegularExpressionMatch>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "lib/core/json_values.h"
#include "lib/core/ordered_map.h"

namespace morvaleq {

// The last test of one host.
struct HostTestResult {
  qint64 startMicros = 0;  // when the test began
  qint64 durationMs = 0;   // from start to the answer; 0 until answered
  int status = 0;          // 0: not answered yet; 1: answered with "mark"; -1: failed
};

// A test that runs: gives the test result (the reply of "/light/link" with
// "mark", or a failed result {"error": {...}, "host": host, ...}), or nothing
// when the test itself broke.
using PendingResult = QCoro::Task<std::optional<ordered_json>>;
// The failed results of one discovery run, in the run's order.
using FailedResults = std::vector<ordered_json>;

struct DiscoverOptions {
  // The user's saved host is current and stays so: the saved list is not rewritten around it.
  bool savedHostIsCurrent = false;
  // Runs less than this long after the last one return at once.
  std::optional<qint64> minIntervalMs;
  // Called with the failure summary (at most two failed results) when no host answered.
  std::function<void(QList<ordered_json>)> onFailures;
};

// A host as every request takes it: "https://host[:port]" and at most a final
// "/", which is dropped; nothing when the text is anything else. Requests
// append their path and signed query to the host, so a path, query, fragment
// or user info there would make each of them another request.
std::optional<QString> acceptedHost(const QString& text);
// A mirror page: an https URL with a host, a path and query as it likes, no
// user info and no fragment (whatever follows a "#" would never be sent).
bool isAcceptedMirrorPage(const QString& text);
// The accepted ones, each once, in their order.
QStringList acceptedHosts(const QStringList& texts);
QStringList acceptedMirrorPages(const QStringList& texts);
// The user's saved host (the preference "host") when it is an accepted host.
std::optional<QString> savedHost();
// The reply of a request to a text that is no accepted host: a format error; nothing is sent.
ordered_json refusedHostReply();

class HostDiscovery {
 public:
  static constexpr qint64 kHostTestTimeoutMs = 60 * 1000;

  static HostDiscovery& instance();
  // Back to the state of a fresh process (tests).
  void reset();

  const QString& currentHost() const { return currentHost_; }
  bool hostsReady() const { return hostsReady_; }
  void setHostsReady(bool ready) { hostsReady_ = ready; }
  // Whether the current host is one of the current host list.
  bool currentHostInList() const { return currentHostInList_; }
  // A copy of the saved list at first use.
  const QStringList& currentHostList();
  void setCurrentHostList(QStringList hosts) { currentHostList_ = std::move(hosts); }
  const QStringList& savedHostList() const { return savedHostList_; }
  const QStringList& currentMirrorList();
  const QStringList& savedMirrorList() const { return savedMirrorList_; }
  // In the order the hosts were first tested.
  const OrderedMap<HostTestResult>& hostTestResults() const { return hostTestResults_; }
  bool recheckRunning() const { return recheckRunning_; }
  void setRecheckRunning(bool running) { recheckRunning_ = running; }

  // The built-in lists of the deployment settings, accepted entries only.
  static QStringList builtInHosts();
  static QStringList channelHosts();
  static QStringList builtInMirrorPages();
  // Whether the address is on one of the service's hosts: the scheme, host
  // and port of the current host, of a host of the current, saved or
  // built-in lists, or of the saved host. Their requests follow no redirect.
  bool isServiceAddress(const QUrl& url);

  // Works through the known hosts, the mirror pages, the channel's and the
  // built-in hosts and mirror pages until one host answers; never fails.
  // `onHostFound` runs each time a batch of tests takes a usable host.
  QCoro::Task<void> discoverHosts(std::function<void()> onHostFound, DiscoverOptions options = {});
  // One signed "/light/link" request to the host, with a 60-second time-out.
  PendingResult testHost(QString host, std::function<void(const ordered_json&)> onResult);
  // Starts every test at once and does not wait; the first usable answer of
  // the batch becomes the current host.
  std::vector<PendingResult> testHostList(std::function<void()> onHostFound, bool savedHostIsCurrent,
                                          bool replaceReadyHost = true,
                                          std::optional<QStringList> hosts = std::nullopt);
  // A text that is not an accepted host leaves the current host as it is.
  void setCurrentHost(const QString& host);
  void updateTestHubProperty(std::optional<QString> host = std::nullopt);
  // Answered hosts first, fastest first; then the untested; then the failed.
  int compareHostResults(const QString& a, const QString& b) const;
  QStringList& sortHostsByResult(QStringList& hosts) const;
  // The foreground check: at most one run per "domain_check_period" minutes.
  QCoro::Task<void> startPeriodicHostCheck();

  // Accessors of a test result, for the failure report.
  static QString hostOfResult(const ordered_json& result);
  static std::optional<QString> resultErrorText(const ordered_json& result);
  static std::optional<QString> resultErrorType(const ordered_json& result);
  static std::optional<QString> resultErrorCode(const ordered_json& result);
  static bool isNotFailedResult(const ordered_json& result);
  // At most two failed results: the network failure and the other one, with the group sizes.
  static QList<ordered_json> failureSummary(const FailedResults& failed);

  // The hosts of a mirror page's text: every block's, in order, until a block
  // that does not decrypt.
  static QStringList mirrorPageHosts(const QString& text);
  // Mirror pages: the hosts of one page; never fails.
  QCoro::Task<QStringList> fetchMirrorHosts(QString page);
  // Fetches every page at once and starts the host tests of each page as its
  // list arrives; gives the tests that it started.
  QCoro::Task<std::vector<PendingResult>> testMirrorPages(QStringList pages,
                                                          std::function<void()> onHostFound,
                                                          bool savedHostIsCurrent,
                                                          std::shared_ptr<QSet<QString>> testedHosts);
  static QString decodeUnicodeEscape(const QRegularExpressionMatch& match);

  // Posts the failed hosts; the reply carries the fresh "hub" and "needle" lists.
  QCoro::Task<ordered_json> reportFailedHosts(ordered_json body);
  // Merges the configuration's "hub_domains" and "hub_needles" into the saved lists.
  QCoro::Task<void> loadHubLists();
  QCoro::Task<void> loadSavedHostLists();
  QCoro::Task<void> retestAndSaveHostList(QStringList hubList, std::shared_ptr<FailedResults> failed,
                                          bool savedHostIsCurrent);

 private:
  HostDiscovery() = default;

  struct MirrorRun;
  void onHostUsable(const QString& host, const ordered_json& result, const std::shared_ptr<QString>& winner,
                    bool savedHostIsCurrent, bool replaceReadyHost, const std::function<void()>& onHostFound);
  void appendToCurrentHostList(const QStringList& hosts);
  QCoro::Task<void> fetchAndTestMirrorPage(QString page, std::shared_ptr<MirrorRun> run);
  void testMirrorHosts(const QStringList& hosts, const std::shared_ptr<MirrorRun>& run);
  ordered_json reportBody(const FailedResults& failed) const;
  void takeOverReport(const ordered_json& reply, bool savedHostIsCurrent,
                      std::shared_ptr<FailedResults> failed);
  void saveHostList();
  void saveMirrorList();
  qint64 lastDiscoveryRun();

  QString currentHost_;
  bool hostsReady_ = false;
  bool currentHostInList_ = false;
  std::optional<QStringList> currentHostList_;
  QStringList savedHostList_;
  std::optional<QStringList> currentMirrorList_;
  QStringList savedMirrorList_;
  OrderedMap<HostTestResult> hostTestResults_;
  std::optional<qint64> lastDiscoveryRunMicros_;
  bool recheckRunning_ = false;
  // Moved by reset: a search or test begun before it ends without touching the fresh state.
  quint64 generation_ = 0;
};

}  // namespace morvaleq
