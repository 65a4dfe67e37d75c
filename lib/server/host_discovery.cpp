/*
 * Finds a server host that answers and keeps the lists of hosts and mirror pages current.
 * discoverHosts walks through its sources in a fixed order, tests the hosts of each together, and
 * stops once a host is ready. The first reply with a "mark" makes its host current; failed replies
 * are collected across the sources and, when a host works, reported to the server, whose answer
 * can replace the lists. The state lives in one shared instance, and generation_ tells a coroutine
 * resumed after a reset that its results no longer belong there.
 */
#include "lib/server/host_discovery.h"

#include <QRegularExpression>
#include <QUrl>
#include <algorithm>

#include "lib/core/analytics_service.h"
#include "lib/core/app_config.h"
#include "lib/core/app_values.h"
#include "lib/core/encrypted_storage.h"
#include "lib/core/formatters.h"
#include "lib/core/localizer.h"
#include "lib/core/log.h"
#include "lib/core/preferences.h"
#include "lib/core/service_if_ready.h"
#include "lib/server/api_client.h"
#include "lib/server/api_errors.h"
#include "lib/server/session_hooks.h"
#include "lib/ui/root_navigator.h"
#include "platform/core/async.h"
#include "platform/core/clock.h"
#include "platform/core/deployment_settings.h"
#include "platform/core/json_variant.h"

namespace morvaleq {

namespace {

constexpr qint64 kDefaultCheckPeriodMinutes = 2;
// Far beyond any sensible period; keeps the arithmetic on times in range.
constexpr qint64 kLongestCheckPeriodMinutes = 1'000'000'000;
const QString kHostListKey = QStringLiteral("hostList");

QStringList hostsOf(const FailedResults& failed) {
  QStringList hosts;
  for (const ordered_json& result : failed) hosts << HostDiscovery::hostOfResult(result);
  return hosts;
}

// Keeps the order of the list, so the hosts are still tried in their given sequence.
QStringList without(const QStringList& list, const QStringList& excluded) {
  QStringList kept;
  for (const QString& item : list)
    if (!excluded.contains(item)) kept << item;
  return kept;
}

// "hub" or "needle" of the report's reply: the accepted texts; nothing when it is no list.
std::optional<QStringList> reportList(const ordered_json& value,
                                      QStringList (*accepted)(const QStringList&)) {
  // The accepted function filters the texts, so a list can come back empty even though the server
  // sent entries.
  if (!value.is_array()) return std::nullopt;
  QStringList items;
  for (const ordered_json& item : value) items << jsonText(item);
  return accepted(items);
}

void setDefaultParameter(const QString& name, const QVariant& value) {
  sendIfRegistered([name, value](AnalyticsService& analytics) {
    return analytics.setDefaultParameters({{name, value}});
  });
}

}  // namespace

std::optional<QString> acceptedHost(const QString& text) {
  // The authority alone, checked on the text itself: a URL parser would read
  // some of these characters as the start of a path, query or user info.
  static const QRegularExpression form(QStringLiteral("^https://([^/?#@\\\\\\s\\x00-\\x1f\\x7f]+)/?\\z"),
                                       QRegularExpression::CaseInsensitiveOption);
  // The pattern ends in \z because $ would also match before a final line break.
  const QRegularExpressionMatch match = form.match(text);
  if (!match.hasMatch()) return std::nullopt;
  const QUrl url(QStringLiteral("https://") + match.captured(1), QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) return std::nullopt;
  // Rebuilt from scheme, host and port alone, so nothing else of the text can get through.
  QUrl host;
  host.setScheme(QStringLiteral("https"));
  host.setHost(url.host());
  host.setPort(url.port());
  return host.toString(QUrl::FullyEncoded);
}

// Unlike a host, a page may have a path and a query. The text is only judged, not rewritten, so it
// is stored and compared exactly as given.
bool isAcceptedMirrorPage(const QString& text) {
  static const QRegularExpression unsafe(QStringLiteral("[#\\\\\\s\\x00-\\x1f\\x7f]"));
  if (text.contains(unsafe)) return false;
  const QUrl url(text, QUrl::StrictMode);
  return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() &&
         url.userInfo().isEmpty();
}

QStringList acceptedHosts(const QStringList& texts) {
  QStringList accepted;
  for (const QString& text : texts)
    if (const std::optional<QString> host = acceptedHost(text); host && !accepted.contains(*host))
      accepted << *host;
  return accepted;
}

QStringList acceptedMirrorPages(const QStringList& texts) {
  QStringList accepted;
  for (const QString& text : texts)
    if (isAcceptedMirrorPage(text) && !accepted.contains(text)) accepted << text;
  return accepted;
}

// Gives a refused text the shape of a failed request, so testHost can handle both in the same way.
ordered_json refusedHostReply() {
  return formatErrorReply(FormatError(QStringLiteral("the host is not of the form https://host[:port]")));
}

// The stored text is checked again on each read; a store that isn't ready, no value and a refused
// value all come out as none.
std::optional<QString> savedHost() {
  if (auto store = serviceIfReady<Preferences>())
    if (const std::optional<QString> host = store->getString(QStringLiteral("host")))
      return acceptedHost(*host);
  return std::nullopt;
}

HostDiscovery& HostDiscovery::instance() {
  // Never destroyed: work still running when the process ends may reach it.
  static HostDiscovery* discovery = new HostDiscovery;
  return *discovery;
}

// The assignment below also overwrites generation_, so the next number is worked out first and put
// back afterwards. Coroutines started before the reset then find a different number and stop
// instead of writing old results into the fresh state.
void HostDiscovery::reset() {
  const quint64 next = generation_ + 1;
  *this = HostDiscovery();
  generation_ = next;
}

// Starts as a copy of the saved list on first use. From then on the two can differ: hosts from the
// channel and built-in lists are added here without being saved.
const QStringList& HostDiscovery::currentHostList() {
  if (!currentHostList_) currentHostList_ = savedHostList_;
  return *currentHostList_;
}

const QStringList& HostDiscovery::currentMirrorList() {
  if (!currentMirrorList_) currentMirrorList_ = savedMirrorList_;
  return *currentMirrorList_;
}

QStringList HostDiscovery::builtInHosts() {
  return acceptedHosts(DeploymentSettings::instance().textList("builtInHosts"));
}

bool HostDiscovery::isServiceAddress(const QUrl& url) {
  const auto origin = [](const QUrl& address) {
    return address.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery |
                            QUrl::RemoveFragment);
  };
  const QUrl asked = origin(url);
  const auto among = [&](const QStringList& hosts) {
    return std::any_of(hosts.begin(), hosts.end(),
                       [&](const QString& host) { return origin(QUrl(host)) == asked; });
  };
  const std::optional<QString> saved = savedHost();
  // An empty current host is skipped, as its empty address would equal that of a relative URL.
  return (!currentHost_.isEmpty() && origin(QUrl(currentHost_)) == asked) || among(currentHostList()) ||
         among(savedHostList_) || among(builtInHosts()) || among(channelHosts()) ||
         (saved && origin(QUrl(*saved)) == asked);
}

QStringList HostDiscovery::channelHosts() {
  const ordered_json table = DeploymentSettings::instance().value("channelHostTable");
  return acceptedHosts(jsonTextList(jsonAt(table, toStd(appChannel).c_str())));
}

QStringList HostDiscovery::builtInMirrorPages() {
  return acceptedMirrorPages(DeploymentSettings::instance().textList("builtInMirrorPages"));
}

// The first call starts the interval at the present moment, so a first discovery with a positive
// minimum interval is put off rather than run at once.
qint64 HostDiscovery::lastDiscoveryRun() {
  if (!lastDiscoveryRunMicros_) lastDiscoveryRunMicros_ = clockService().nowMicros();
  return *lastDiscoveryRunMicros_;
}

void HostDiscovery::appendToCurrentHostList(const QStringList& hosts) {
  // Called for its side effect: it fills the optional that the loop dereferences.
  currentHostList();
  for (const QString& host : hosts)
    if (!currentHostList_->contains(host)) currentHostList_->append(host);
}

// ------------------------------------------------------------------ tests

PendingResult HostDiscovery::testHost(QString text, std::function<void(const ordered_json&)> onResult) {
  // Results and lists know a host by its accepted form.
  const std::optional<QString> accepted = acceptedHost(text);
  const QString host = accepted.value_or(text);
  const qint64 start = clockService().nowMicros();
  // Status 0 means that the test is running, 1 that a reply came, and -1 that the reply had no
  // "mark". The start time also identifies this test among several of the same host.
  hostTestResults_[host] = HostTestResult{start, 0, 0};
  const quint64 generation = generation_;
  try {
    ordered_json reply;
    if (accepted) {
      GetOptions options;
      options.absolute = true;
      options.basePrefix = host;
      options.commonQuery = false;
      options.rawReply = true;
      options.timeoutMs = kHostTestTimeoutMs;
      const std::shared_ptr<ApiClient> client = serviceLocator().get<ApiClient>();
      reply = co_await client->sendGet(host + QStringLiteral("/light/link"), options);
      // After a reset the entry made above is gone, and this reply must not create a new one.
      if (generation != generation_) co_return std::nullopt;
    } else {
      reply = refusedHostReply();
    }

    // With the tunnel up the server would see the node's country, not the user's. A country the
    // user chose is left alone as well.
    if (!sessionHooks().tunneled()) {
      const QString country = jsonText(reply, "country_code");
      if (!country.isEmpty() && isCountryAuto() && country != countryCode()) setCountryCode(country);
    }
    // A newer test of the same host has overwritten the start time; this older reply then leaves
    // the entry to it. The result is still handed to the caller.
    const bool latest = hostTestResults_.value(host).startMicros == start;
    if (latest) {
      HostTestResult& entry = hostTestResults_[host];
      // Microseconds to whole milliseconds: 1,234,567 becomes 1234.
      entry.durationMs = (clockService().nowMicros() - start) / 1000;
      entry.status = 1;
    }
    // A refused text may hold a query, which no log line carries.
    writeLog((accepted ? host : QStringLiteral("A refused host")) + QStringLiteral(" response ") +
             dumpJson(reply));

    ordered_json result = reply;
    // The result starts with a general error and the host, then takes over the reply's own
    // entries. The reply's "error" therefore replaces the general one, and the added host lets the
    // result be counted as a failure.
    if (!reply.contains("mark")) {
      result = ordered_json{{"error", {{"message", toStd(serverText(QStringLiteral("error_9500")))}}},
                            {"host", toStd(host)}};
      for (auto it = reply.begin(); it != reply.end(); ++it) result[it.key()] = it.value();
      if (latest) hostTestResults_[host].status = -1;
    }
    // Runs inside the try block: an exception from the callback is logged and turns the result
    // into none.
    if (onResult) onResult(result);
    co_return result;
  } catch (...) {
    // A test that ends here gives no result, so discoverHosts doesn't count its host as failed.
    writeLog(std::current_exception());
  }
  co_return std::nullopt;
}

std::vector<PendingResult> HostDiscovery::testHostList(std::function<void()> onHostFound,
                                                       bool savedHostIsCurrent, bool replaceReadyHost,
                                                       std::optional<QStringList> hosts) {
  // A copy, so that changes to the current list don't disturb the loop.
  const QStringList list = hosts ? *hosts : currentHostList();
  // Shared by the tests of this call, so only the first usable host among them is taken, whichever
  // order they were started in.
  auto winner = std::make_shared<QString>();
  std::vector<PendingResult> pending;
  pending.reserve(list.size());
  for (const QString& host : list) {
    pending.push_back(testHost(host, [this, host, winner, savedHostIsCurrent, replaceReadyHost,
                                      onHostFound](const ordered_json& result) {
      onHostUsable(host, result, winner, savedHostIsCurrent, replaceReadyHost, onHostFound);
    }));
  }
  return pending;
}

void HostDiscovery::onHostUsable(const QString& host, const ordered_json& result,
                                 const std::shared_ptr<QString>& winner, bool savedHostIsCurrent,
                                 bool replaceReadyHost, const std::function<void()>& onHostFound) {
  // Later answers are ignored once this round has a winner. Unless replaceReadyHost is set, a host
  // made ready elsewhere, for example by another discovery, is kept too.
  if (!winner->isEmpty() || !result.contains("mark") || (!replaceReadyHost && hostsReady_)) return;
  *winner = host;
  setCurrentHost(host);
  hostsReady_ = true;
  updateTestHubProperty();
  // A new working host is saved for later, except while the user's saved host is the current one.
  if (!savedHostIsCurrent && !savedHostList_.contains(currentHost_)) {
    savedHostList_.append(currentHost_);
    saveHostList();
  }
  // Called last, so the callback sees the new host already current and may replace it, as the
  // periodic check does.
  if (onHostFound) onHostFound();
}

void HostDiscovery::setCurrentHost(const QString& text) {
  const std::optional<QString> accepted = acceptedHost(text);
  if (!accepted) {
    writeLog("A refused host was not made current");
    return;
  }
  const QString& host = *accepted;
  // Choosing the same host again must not log another event.
  if (host == currentHost_) return;
  currentHost_ = host;
  const QVariantMap parameters{{QStringLiteral("host"), host}};
  sendIfRegistered([parameters](AnalyticsService& analytics) {
    return analytics.logEvent(QStringLiteral("chosen_domain"), parameters);
  });
  setDefaultParameter(QStringLiteral("host"), host);
}

// Also refreshes currentHostInList_, which takeOverReport reads right after the call. The property
// carries the saved host only while the host in question is outside the current list; otherwise it
// is set to an empty value.
void HostDiscovery::updateTestHubProperty(std::optional<QString> host) {
  currentHostInList_ = currentHostList().contains(host.value_or(currentHost_));
  const std::optional<QString> saved = savedHost();
  setDefaultParameter(QStringLiteral("test_hub"),
                      !currentHostInList_ && saved ? QVariant(*saved) : QVariant());
}

// A negative result puts a first. The higher status wins, then the shorter time: answered in 80
// ms, answered in 200 ms, still running, failed. Two running tests are equal, as they have no
// duration yet.
int HostDiscovery::compareHostResults(const QString& a, const QString& b) const {
  const HostTestResult first = hostTestResults_.value(a);
  const HostTestResult second = hostTestResults_.value(b);
  if (first.status != second.status) return second.status - first.status;
  if (first.status == 0) return 0;
  return first.durationMs < second.durationMs ? -1 : first.durationMs > second.durationMs ? 1 : 0;
}

QStringList& HostDiscovery::sortHostsByResult(QStringList& hosts) const {
  // The stable sort keeps equal hosts in their list order, so the server's order survives among
  // hosts without a result.
  std::stable_sort(hosts.begin(), hosts.end(),
                   [this](const QString& a, const QString& b) { return compareHostResults(a, b) < 0; });
  return hosts;
}

void HostDiscovery::saveHostList() {
  // Sorts the member itself, not just the written copy, so memory and storage hold the same order.
  // The write is spawned and not waited for.
  sortHostsByResult(savedHostList_);
  spawn(writeSecure(kHostListKey, dumpJson(variantToJson(QVariant(savedHostList_)))));
}

void HostDiscovery::saveMirrorList() {
  spawn(writeSecure(QStringLiteral("needleList"), dumpJson(variantToJson(QVariant(savedMirrorList_)))));
}

// ------------------------------------------------------------------ results

QString HostDiscovery::hostOfResult(const ordered_json& result) { return jsonText(result, "host"); }

std::optional<QString> HostDiscovery::resultErrorText(const ordered_json& result) {
  const auto raw = LocalError::fromJson(jsonAt(jsonAt(result, "error"), "raw"));
  return raw ? std::optional<QString>(raw->text) : std::nullopt;
}

std::optional<QString> HostDiscovery::resultErrorType(const ordered_json& result) {
  const auto raw = LocalError::fromJson(jsonAt(jsonAt(result, "error"), "raw"));
  return raw ? std::optional<QString>(raw->typeName) : std::nullopt;
}

std::optional<QString> HostDiscovery::resultErrorCode(const ordered_json& result) {
  return jsonTextForm(jsonAt(jsonAt(result, "error"), "error_code"));
}

// A failure needs a host to be blamed on: a reply without "mark" and without a text "host" is not
// counted.
bool HostDiscovery::isNotFailedResult(const ordered_json& result) {
  return !(result.is_object() && !result.contains("mark") && jsonAt(result, "host").is_string());
}

// Condenses the failures into at most two entries, one for time-outs and client errors and one for
// the rest. Each is a copy of its group's first result with counts added to the message. With 2
// time-outs, 1 client time-out, 1 other client error and 1 TLS error, the first message ends in
// "2, 74081, 74001" and the second in "1".
QList<ordered_json> HostDiscovery::failureSummary(const FailedResults& failed) {
  // T: the request's own time-out; CT: client errors that timed out; C: other
  // client errors; S: TLS errors; O: the rest.
  std::vector<const ordered_json*> timeouts, clientTimeouts, client, tls, other;
  for (const ordered_json& result : failed) {
    const ordered_json& error = jsonAt(result, "error");
    // Left out of every group but still part of failed.size(), so the others then show their
    // counts.
    if (!error.is_object() || !error.contains("message")) continue;
    const std::optional<LocalError> raw = LocalError::fromJson(jsonAt(error, "raw"));
    if (!raw) {
      other.push_back(&result);
    } else if (raw->kind == LocalErrorKind::Timeout) {
      timeouts.push_back(&result);
    } else if (raw->kind == LocalErrorKind::Client) {
      // The error kind doesn't tell a client time-out from other client errors, so the texts are
      // searched, in lower case to match any spelling.
      const QString texts =
          (hostOfResult(result) + u'\n' + jsonText(error, "reason") + u'\n' + jsonText(error, "message"))
              .toLower();
      (texts.contains(QLatin1String("timed out")) ? clientTimeouts : client).push_back(&result);
    } else if (raw->kind == LocalErrorKind::Tls) {
      tls.push_back(&result);
    } else {
      other.push_back(&result);
    }
  }

  const auto sizeOf = [](const std::vector<const ordered_json*>& group) {
    return QString::number(group.size());
  };
  const auto entry = [&](const std::vector<const ordered_json*>& group, const QString& extra) {
    ordered_json result = *group.front();
    // When all failures are of one group, the message stays as it is, since a count would add
    // nothing.
    if (group.size() != failed.size()) {
      ordered_json& error = result["error"];
      error["message"] = toStd(jsonText(error, "message") + sizeOf(group) + extra);
    }
    return result;
  };
  const auto part = [&](const char* code, const std::vector<const ordered_json*>& group) {
    return group.empty() ? QString() : QStringLiteral(", ") + QLatin1String(code) + sizeOf(group);
  };

  QList<ordered_json> summary;
  if (!timeouts.empty())
    summary << entry(timeouts, part("7408", clientTimeouts) + part("7400", client));
  else if (!clientTimeouts.empty())
    summary << entry(clientTimeouts, part("7400", client));
  else if (!client.empty())
    summary << entry(client, QString());
  if (!tls.empty())
    summary << entry(tls, part("9500", other));
  else if (!other.empty())
    summary << entry(other, QString());
  return summary;
}

// ------------------------------------------------------------------ discovery

QCoro::Task<void> HostDiscovery::discoverHosts(std::function<void()> onHostFound, DiscoverOptions options) {
  const qint64 now = clockService().nowMicros();
  // The interval is in milliseconds and the clock in microseconds: 120,000 ms becomes 120,000,000.
  // A call without an interval is not held back.
  if (options.minIntervalMs && lastDiscoveryRun() + *options.minIntervalMs * 1000 > now) co_return;
  // Noted before the tests start, so a second call with an interval is held back even while this
  // run is going on.
  lastDiscoveryRunMicros_ = now;
  const quint64 generation = generation_;

  // Shared because the retest spawned by takeOverReport can outlive this coroutine.
  auto failed = std::make_shared<FailedResults>();
  bool mirrorTested = false;
  enum class Source { CurrentHosts, CurrentMirrors, ChannelHosts, BuiltInHosts, BuiltInMirrors };
  for (const Source source : {Source::CurrentHosts, Source::CurrentMirrors, Source::ChannelHosts,
                              Source::BuiltInHosts, Source::BuiltInMirrors}) {
    std::vector<PendingResult> pending;
    bool skipped = false;
    switch (source) {
      case Source::CurrentHosts:
        if (failed->empty())
          pending = testHostList(onHostFound, options.savedHostIsCurrent);
        else
          skipped = true;
        break;
      case Source::ChannelHosts:
      case Source::BuiltInHosts: {
        // Hosts that have already failed in this run are not tested again; a source with nothing
        // else to offer is skipped.
        const QStringList hosts =
            without(source == Source::ChannelHosts ? channelHosts() : builtInHosts(), hostsOf(*failed));
        if (hosts.isEmpty()) {
          skipped = true;
          break;
        }
        // Added before the test, so that updateTestHubProperty finds a winner from these sources
        // in the current list.
        appendToCurrentHostList(hosts);
        pending = testHostList(onHostFound, options.savedHostIsCurrent, false, hosts);
        break;
      }
      case Source::CurrentMirrors:
      case Source::BuiltInMirrors: {
        QStringList pages = source == Source::CurrentMirrors ? currentMirrorList() : builtInMirrorPages();
        if (mirrorTested) {
          // The current mirror pages have been tried by now, so the built-in source adds only
          // pages outside that list.
          pages = without(pages, currentMirrorList());
          if (pages.isEmpty()) {
            skipped = true;
            break;
          }
        }
        const QStringList failedHosts = hostsOf(*failed);
        auto tested = std::make_shared<QSet<QString>>(failedHosts.begin(), failedHosts.end());
        pending = co_await testMirrorPages(pages, onHostFound, options.savedHostIsCurrent, tested);
        if (generation != generation_) co_return;
        mirrorTested = true;
        skipped = pending.empty();
        break;
      }
    }
    if (skipped) continue;

    // Waits for every test, even though a winner has already been announced through onHostFound,
    // because the report needs the full set of failures.
    const std::vector<std::optional<ordered_json>> results = co_await whenAll(std::move(pending));
    if (generation != generation_) co_return;
    for (const auto& result : results)
      if (result && !isNotFailedResult(*result)) failed->push_back(*result);
    try {
      // The current host can be ready from an earlier run and fail now. Withdrawing the mark sends
      // the loop on to the next source.
      if (hostsOf(*failed).contains(currentHost_)) hostsReady_ = false;
      if (hostsReady_) {
        const ordered_json reply = co_await reportFailedHosts(reportBody(*failed));
        // Checked again after this wait too: a reset during the report must not have its fresh
        // lists overwritten.
        if (generation != generation_) co_return;
        takeOverReport(reply, options.savedHostIsCurrent, failed);
      }
    } catch (...) {
      // A failed report leaves the lists as they are.
    }
    if (hostsReady_) co_return;
  }

  if (hostsReady_) co_return;
  // Leaves the first listed host as current although it hasn't answered; hostsReady_ stays false.
  if (currentHost_.isEmpty() && !currentHostList().isEmpty()) setCurrentHost(currentHostList().first());
  if (const std::optional<QString> saved = savedHost()) {
    // A last try that isn't waited for. The failures are reported below in the meantime, and a
    // late answer still makes the saved host current and ready.
    spawn(testHost(*saved, [this, host = *saved](const ordered_json& result) {
      if (!result.contains("mark")) return;
      setCurrentHost(host);
      hostsReady_ = true;
      updateTestHubProperty();
    }));
  }
  writeLog("No valid host, all heartbeat failed");
  if (options.onFailures) options.onFailures(failureSummary(*failed));
}

// Builds four lists that belong together by position. A missing text, type or code is written as
// null instead of being left out: with hosts A and B and a code for B only, the codes are [null,
// code], so B's code isn't read as A's.
ordered_json HostDiscovery::reportBody(const FailedResults& failed) const {
  ordered_json hosts = ordered_json::array(), messages = ordered_json::array(), types = ordered_json::array(),
               codes = ordered_json::array();
  const auto textOrNull = [](const std::optional<QString>& text) {
    return text ? ordered_json(toStd(*text)) : ordered_json();
  };
  for (const ordered_json& result : failed) {
    hosts.push_back(toStd(hostOfResult(result)));
    messages.push_back(textOrNull(resultErrorText(result)));
    types.push_back(textOrNull(resultErrorType(result)));
    codes.push_back(textOrNull(resultErrorCode(result)));
  }
  ordered_json body{{"hub_invalid", hosts}, {"msg", messages}, {"error_type", types}, {"error_code", codes}};
  ScreenContext* context = rootNavigatorKey().currentContext();
  // The token goes along only with a mounted root view and a signed-in user; without it the report
  // is still sent.
  if (context && context->mounted && sessionHooks().hasUser(*context)) {
    const auto& user = currentUserPlaceholders();
    if (user && !user->token.isEmpty()) body["token"] = toStd(user->token);
  }
  return body;
}

void HostDiscovery::takeOverReport(const ordered_json& reply, bool savedHostIsCurrent,
                                   std::shared_ptr<FailedResults> failed) {
  const std::optional<QStringList> hubs = reportList(jsonAt(reply, "hub"), &acceptedHosts);
  const std::optional<QStringList> needles = reportList(jsonAt(reply, "needle"), &acceptedMirrorPages);
  // An empty or missing list leaves the known mirror pages alone, so the app doesn't lose the ones
  // it has; the hosts below follow the same rule.
  if (needles && !needles->isEmpty()) {
    currentMirrorList_ = *needles;
    savedMirrorList_ = *needles;
    saveMirrorList();
  }
  if (!hubs || hubs->isEmpty()) return;
  currentHostList_ = *hubs;
  // Must follow the new list, as it works out currentHostInList_ against it for the next line.
  updateTestHubProperty();
  if (currentHostInList_ || savedHostIsCurrent) {
    savedHostList_ = *currentHostList_;
    saveHostList();
    return;
  }
  // The working host is not on the server's list: it stays until a host of
  // that list has answered.
  currentHostInList_ = true;
  // With [A, B] from the server and C in use, both lists become [A, B, C], so the working host
  // isn't lost before another has answered.
  currentHostList_->append(currentHost_);
  savedHostList_ = *currentHostList_;
  saveHostList();
  // Gets the server's list without the host appended above, so the retest is given only the hosts
  // the server named.
  spawn(retestAndSaveHostList(*hubs, std::move(failed), savedHostIsCurrent));
}

// One call makes at most one discovery; the period acts as the minimum interval since the last
// run, not as a timer. A remote value that is missing or no whole number gives the default period.
QCoro::Task<void> HostDiscovery::startPeriodicHostCheck() {
  const qint64 minutes =
      parseWholeNumber(appConfig().remoteValue(QStringLiteral("domain_check_period")).value_or(QString()))
          .value_or(kDefaultCheckPeriodMinutes);
  // At the limit the interval is 6e13 ms, or 6e16 microseconds once discoverHosts multiplies it,
  // which still fits into 64 bits. A negative period is let through and holds nothing back.
  const qint64 period = std::clamp(minutes, -kLongestCheckPeriodMinutes, kLongestCheckPeriodMinutes);
  const std::optional<QString> saved = savedHost();
  const bool savedHostIsCurrent = saved && *saved == currentHost_;
  DiscoverOptions options;
  options.savedHostIsCurrent = savedHostIsCurrent;
  options.minIntervalMs = period * 60 * 1000;
  // Named outside the co_await: GCC 12 destroys a capturing lambda written inside one twice.
  std::function<void()> keepSavedHost = [this, savedHostIsCurrent, saved] {
    // Runs after a found host has been made current and puts the saved host back, but only if that
    // was the current one when the check began.
    if (!savedHostIsCurrent || !saved) return;
    setCurrentHost(*saved);
    updateTestHubProperty();
  };
  co_await discoverHosts(std::move(keepSavedHost), options);
}

}  // namespace morvaleq
