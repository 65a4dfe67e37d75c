// How the host lists are filled and renewed: mirror pages, the failure
// report, the configuration's hub lists and the stored lists.
#include <QRegularExpression>

#include "lib/core/app_config.h"
#include "lib/core/app_values.h"
#include "lib/core/encrypted_storage.h"
#include "lib/core/preferences.h"
#include "lib/core/service_if_ready.h"
#include "lib/core/service_locator.h"
#include "lib/server/api_client.h"
#include "lib/server/api_errors.h"
#include "lib/server/host_discovery.h"
#include "lib/server/html_text.h"
#include "platform/core/async.h"
#include "platform/core/json_variant.h"

namespace morvaleq {

namespace {

// The two keys are used twice in loadSavedHostLists: for the secure storage and for the older
// preferences behind it. A changed text would leave already stored lists unread.
const QString kHostListKey = QStringLiteral("hostList");
const QString kMirrorListKey = QStringLiteral("needleList");

// Every match of `pattern` in `text` replaced by what `replacement` makes of it.
QString replaceMatches(const QString& text, const QRegularExpression& pattern,
                       QString (*replacement)(const QRegularExpressionMatch&)) {
  QString replaced;
  replaced.reserve(text.size());
  // The end of the previous match. The text between it and the next match is copied unchanged, so
  // the replacements are never searched again.
  qsizetype copied = 0;
  for (auto matches = pattern.globalMatch(text); matches.hasNext();) {
    const QRegularExpressionMatch match = matches.next();
    replaced += QStringView(text).mid(copied, match.capturedStart() - copied);
    replaced += replacement(match);
    copied = match.capturedEnd();
  }
  // The rest after the last match. With no match at all this copies the whole text.
  replaced += QStringView(text).mid(copied);
  return replaced;
}

// The escapes of a script's or a JSON text's strings: "\u" and four digits
// (HostDiscovery::decodeUnicodeEscape), "\x" and two, and a backslash before
// one character, which stands for that character ("\/"), or for a control
// character that the block cannot hold ("\n"), dropped.
QString decodeEscape(const QRegularExpressionMatch& match) {
  if (match.hasCaptured(1)) return HostDiscovery::decodeUnicodeEscape(match);
  // The pattern has already checked both digits, so the conversion needs no success flag: "\x41"
  // gives "A".
  if (match.hasCaptured(2)) return QString(QChar(match.captured(2).toUShort(nullptr, 16)));
  const QString escaped = match.captured(3);
  static const QString kControls = QStringLiteral("bfnrtv0");
  return kControls.contains(escaped) ? QString() : escaped;
}

// One pass from left to right, in which an escaped backslash uses up both its characters: two
// backslashes and an "n" become one backslash and an "n", not a dropped line break. A single
// backslash at the very end matches nothing and stays.
QString replaceEscapes(const QString& text) {
  static const QRegularExpression escape(QStringLiteral("\\\\(?:u([0-9A-Fa-f]{4})|x([0-9A-Fa-f]{2})|(.))"),
                                         QRegularExpression::DotMatchesEverythingOption);
  return replaceMatches(text, escape, &decodeEscape);
}

// The accepted items of a stored list of texts; nothing when none is.
std::optional<QStringList> storedList(const std::optional<ordered_json>& value,
                                      QStringList (*accepted)(const QStringList&)) {
  // Nothing is returned, rather than an empty list, so that the caller keeps the list it already
  // has.
  if (!value || !value->is_array() || value->empty()) return std::nullopt;
  QStringList items = accepted(jsonTextList(*value));
  if (items.isEmpty()) return std::nullopt;
  return items;
}

// `items` (repeats dropped), then the saved ones not among them; nothing when
// that is the saved list as a set.
std::optional<QStringList> mergedHubList(const std::optional<QString>& configured, const QStringList& saved,
                                         QStringList (*accepted)(const QStringList&)) {
  if (!configured || configured->isEmpty()) return std::nullopt;
  // Configured items come first and so lead the saved order: with all items accepted, "b|c" over
  // the saved a, b gives b, c, a.
  QStringList merged = accepted(configured->split(u'|'));
  for (const QString& item : saved)
    if (!merged.contains(item)) merged << item;
  // Compared without order, so configured items that are all saved already cause no write, even
  // where they would move to the front.
  if (QSet<QString>(merged.begin(), merged.end()) == QSet<QString>(saved.begin(), saved.end()))
    return std::nullopt;
  return merged;
}

}  // namespace

// What the page fetches of one testMirrorPages call share. Each fetch holds it by shared pointer,
// so it outlives whichever of them ends last; `pending` is complete only once all have ended.
struct HostDiscovery::MirrorRun {
  std::function<void()> onHostFound;
  bool savedHostIsCurrent = false;
  std::shared_ptr<QSet<QString>> testedHosts;
  std::vector<PendingResult> pending;
};

// Reads group 1 of the match as one UTF-16 unit, so a character beyond U+FFFF comes from two
// escapes in a row, each giving its half. Digits that do not parse give an empty text.
QString HostDiscovery::decodeUnicodeEscape(const QRegularExpressionMatch& match) {
  bool ok = false;
  const ushort code = match.captured(1).toUShort(&ok, 16);
  return ok ? QString(QChar(code)) : QString();
}

QStringList HostDiscovery::mirrorPageHosts(const QString& text) {
  // The lazy match ends a block at the first closing marker, so several blocks on a page stay
  // apart. The markers are looked for in the raw text, before markup and escapes are resolved, and
  // must stand there unbroken.
  static const QRegularExpression block(QStringLiteral("emVxbmVlZGxl(?<needle>.*?)L3plcW5lZWRsZQ"),
                                        QRegularExpression::DotMatchesEverythingOption);
  static const QRegularExpression notBase64(QStringLiteral("[^A-Za-z0-9+/=]"));
  QStringList hosts;
  for (auto matches = block.globalMatch(text); matches.hasNext();) {
    const QRegularExpressionMatch match = matches.next();
    QString encrypted = replaceEscapes(htmlTextContent(match.captured(u"needle")));
    encrypted.remove(notBase64);
    const QString plain = decryptText(encrypted, Padding::None);
    // Hosts of the blocks before it are kept.
    if (plain.isEmpty()) break;  // a block that does not decrypt ends the page
    for (const QString& host : acceptedHosts(plain.split(u'|')))
      if (!hosts.contains(host)) hosts << host;
  }
  return hosts;
}

// The page is taken by value because the coroutine still needs it after its first suspension, when
// a caller's text may be gone. Refused pages, failed requests and replies without "data" all end
// in an empty list, never in an exception.
QCoro::Task<QStringList> HostDiscovery::fetchMirrorHosts(QString page) {
  try {
    if (!isAcceptedMirrorPage(page)) co_return QStringList();
    GetOptions options;
    options.absolute = true;
    options.isSigned = false;
    options.commonQuery = false;
    // The block is read from the page's text whatever the page is, a JSON object too.
    options.textReply = true;
    options.outsideServer = true;
    options.timeoutMs = kHostTestTimeoutMs;
    // Held in a local so that the client lives until the reply has arrived.
    const std::shared_ptr<ApiClient> client = serviceLocator().get<ApiClient>();
    const ordered_json reply = co_await client->sendGet(page, options);
    if (!reply.contains("data")) co_return QStringList();
    co_return mirrorPageHosts(jsonText(reply, "data"));
  } catch (...) {
    // A page that cannot be read gives no hosts.
  }
  co_return QStringList();
}

QCoro::Task<std::vector<PendingResult>> HostDiscovery::testMirrorPages(
    QStringList pages, std::function<void()> onHostFound, bool savedHostIsCurrent,
    std::shared_ptr<QSet<QString>> testedHosts) {
  auto run = std::make_shared<MirrorRun>();
  run->onHostFound = std::move(onHostFound);
  run->savedHostIsCurrent = savedHostIsCurrent;
  // A caller that passes its own set keeps hosts it has already tested from being tested again,
  // and sees the ones added here. Without one, the set lasts for this run only.
  run->testedHosts = testedHosts ? std::move(testedHosts) : std::make_shared<QSet<QString>>();
  std::vector<QCoro::Task<void>> fetches;
  fetches.reserve(pages.size());
  // A QCoro task starts when it is created, so the pages are fetched side by side and whenAll only
  // waits for the last.
  for (const QString& page : pages) fetches.push_back(fetchAndTestMirrorPage(page, run));
  co_await whenAll(std::move(fetches));
  // Moved out only after the wait, since each page adds its tests to it until then.
  co_return std::move(run->pending);
}

QCoro::Task<void> HostDiscovery::fetchAndTestMirrorPage(QString page, std::shared_ptr<MirrorRun> run) {
  // Remembered before the wait: if generation_ has changed when the page arrives, its hosts belong
  // to an outdated search and are dropped.
  const quint64 generation = generation_;
  const QStringList hosts = co_await fetchMirrorHosts(page);
  if (generation == generation_) testMirrorHosts(hosts, run);
}

void HostDiscovery::testMirrorHosts(const QStringList& hosts, const std::shared_ptr<MirrorRun>& run) {
  QStringList fresh;
  for (const QString& host : hosts)
    if (!run->testedHosts->contains(host)) fresh << host;
  // Checked before the hosts are marked, so hosts skipped because one is ready do not count as
  // tested.
  if (fresh.isEmpty() || hostsReady_) return;
  // Marked before their tests start, so that a later page does not test them again: after a page
  // with a and b, one with b and c tests only c.
  for (const QString& host : fresh) run->testedHosts->insert(host);
  appendToCurrentHostList(fresh);
  for (PendingResult& test : testHostList(run->onHostFound, run->savedHostIsCurrent, false, fresh))
    run->pending.push_back(std::move(test));
}

QCoro::Task<ordered_json> HostDiscovery::reportFailedHosts(ordered_json body) {
  body["device_model"] = toStd(appValues().deviceModelName);
  body["device_os_version"] = toStd(osVersion());
  PostOptions options;
  options.rawReply = true;
  const std::shared_ptr<ApiClient> client = serviceLocator().get<ApiClient>();
  const ordered_json reply =
      co_await client->sendPostJson(QStringLiteral("/api/v2/domain/report"), body, options);
  // An "error" entry is turned into its own exception first; only without one does the status
  // decide, with "reason" as the message.
  if (reply.contains("error")) throw apiExceptionFromError(jsonAt(reply, "error"));
  if (jsonText(reply, "status") != QLatin1String("ok")) throw PlainError(jsonText(reply, "reason"));
  co_return ordered_json(reply);
}

QCoro::Task<void> HostDiscovery::loadHubLists() {
  const AppConfig& config = appConfig();
  // Each list is replaced and saved only when the merge brings something new, and independently of
  // the other.
  if (auto hosts =
          mergedHubList(config.remoteValue(QStringLiteral("hub_domains")), savedHostList_, &acceptedHosts)) {
    savedHostList_ = *hosts;
    saveHostList();
  }
  if (auto pages = mergedHubList(config.remoteValue(QStringLiteral("hub_needles")), savedMirrorList_,
                                 &acceptedMirrorPages)) {
    savedMirrorList_ = *pages;
    saveMirrorList();
  }
  // Nothing is awaited here; this statement is what makes the function a coroutine, as its return
  // type needs.
  co_return;
}

QCoro::Task<void> HostDiscovery::loadSavedHostLists() {
  // Both reads are started before the first is awaited, so they overlap.
  QCoro::Task<std::optional<ordered_json>> hostsRead = readSecureJson(kHostListKey);
  QCoro::Task<std::optional<ordered_json>> pagesRead = readSecureJson(kMirrorListKey);
  std::optional<ordered_json> hosts = co_await std::move(hostsRead);
  std::optional<ordered_json> pages = co_await std::move(pagesRead);

  // Older installations kept the lists in the preferences.
  const auto legacy = [](const QString& key) -> std::optional<ordered_json> {
    auto store = serviceIfReady<Preferences>();
    if (!store) return std::nullopt;
    const std::optional<QStringList> list = store->getStringList(key);
    if (!list) return std::nullopt;
    return variantToJson(QVariant(*list));
  };
  // Only a value missing from the secure storage falls back to the preferences; one that is there
  // but has no accepted items does not.
  if (!hosts) hosts = legacy(kHostListKey);
  if (!pages) pages = legacy(kMirrorListKey);
  // Where storedList finds nothing usable, the list in memory stays as it was.
  if (auto list = storedList(hosts, &acceptedHosts)) savedHostList_ = *list;
  if (auto list = storedList(pages, &acceptedMirrorPages)) savedMirrorList_ = *list;
}

QCoro::Task<void> HostDiscovery::retestAndSaveHostList(QStringList hubList,
                                                       std::shared_ptr<FailedResults> failed,
                                                       bool savedHostIsCurrent) {
  QStringList failedHosts;
  // Hosts already known to have failed are not tested again: with a, b, c in the list and a
  // failed, only b and c are tested.
  for (const ordered_json& result : *failed) failedHosts << hostOfResult(result);
  QStringList candidates;
  for (const QString& host : hubList)
    if (!failedHosts.contains(host)) candidates << host;
  if (!candidates.isEmpty()) {
    const quint64 generation = generation_;
    const auto results = co_await whenAll(testHostList([] {}, savedHostIsCurrent, true, candidates));
    // An outdated run leaves before it touches `failed` or any list.
    if (generation != generation_) co_return;
    // The new failures go into the caller's shared list, beside the ones it brought.
    for (const auto& result : results)
      if (result && !isNotFailedResult(*result)) failed->push_back(*result);
  }
  // Looked up only now, after the tests. The whole list is taken over, failed hosts included, and
  // only when the current host is one of its entries; otherwise both lists stay unchanged.
  if (hubList.contains(currentHost_)) {
    currentHostList_ = hubList;
    savedHostList_ = hubList;
    saveHostList();
  }
}

}  // namespace morvaleq
