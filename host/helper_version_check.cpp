/*
 * Compares the running helper's build with the bundled one and replaces an older helper.
 * checkHelperVersion asks for the version and starts a time-out; the reply goes to
 * handleHelperVersion, which installs if needed and records the outcome through setHasUpdate. A
 * recorded true also makes the old helper exit and schedules the reconnection. The flag has three
 * states: true after an installation, false when none was needed, and none when the outcome is
 * unknown.
 */
#include "host/helper_version_check.h"

#include <QStringList>

#include "host/helper_client.h"
#include "host/host_log.h"
#include "host/vpn_plugin.h"
#include "platform/core/clock.h"

namespace morvaleq::host {

namespace {

// ASCII digits only; QChar::isDigit would also accept those of other scripts.
bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

QStringView withoutLeadingZeros(QStringView digits) {
  // Stops before the last digit, so "000" becomes "0" and not an empty run.
  qsizetype start = 0;
  while (start + 1 < digits.size() && digits[start] == u'0') ++start;
  return digits.mid(start);
}

// Negative when a sorts before b, as a numeric string comparison orders them.
int compareNumeric(const QString& a, const QString& b) {
  qsizetype i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      const qsizetype startA = i, startB = j;
      while (i < a.size() && isDigit(a[i])) ++i;
      while (j < b.size() && isDigit(b[j])) ++j;
      const QStringView runA = withoutLeadingZeros(QStringView(a).mid(startA, i - startA));
      const QStringView runB = withoutLeadingZeros(QStringView(b).mid(startB, j - startB));
      // Without leading zeros the longer run is the larger number, so "1.10" sorts after "1.9". No
      // conversion to an integer means that long runs cannot overflow.
      if (runA.size() != runB.size()) return runA.size() < runB.size() ? -1 : 1;
      if (const int order = runA.compare(runB); order != 0) return order;
      // Both indexes already stand behind their runs, even when these differ in length, as "01"
      // and "1" do.
      continue;
    }
    if (a[i] != b[j]) return a[i].unicode() < b[j].unicode() ? -1 : 1;
    ++i;
    ++j;
  }
  // The common part is equal, so the string with characters left sorts last.
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

}  // namespace

VersionOrder compareVersions(const QString& expected, const QString& running) {
  QStringList expectedParts = expected.split(u'.');
  QStringList runningParts = running.split(u'.');
  while (expectedParts.size() < runningParts.size()) expectedParts << QStringLiteral("0");
  while (runningParts.size() < expectedParts.size()) runningParts << QStringLiteral("0");
  // The running version goes first, so the result describes it: expected "1.2" is padded to
  // "1.2.0", and a running "1.2.1" is higher.
  const int order = compareNumeric(runningParts.join(u'.'), expectedParts.join(u'.'));
  return order < 0 ? VersionOrder::lower : order == 0 ? VersionOrder::equal : VersionOrder::higher;
}

void checkHelperVersion(const std::shared_ptr<ZEQHelperProtocol>& proxy, const ZEQXPC&, VPNPlugin& plugin) {
  if (!proxy) {
    hostLog(QStringLiteral("Helper not initialized"));
    setHasUpdate(plugin, std::nullopt);
    return;
  }
  // Shared by the reply and the timer, whichever comes last.
  auto replied = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<VPNPlugin> weak = plugin.weak_from_this();
  proxy->getVersionWithCompletion([weak, replied](QString version, QString build) {
    if (auto self = weak.lock()) handleHelperVersion(replied, *self, version, build);
  });
  // The time-out leaves the flag alone: a late reply still records its comparison.
  clockService().schedule(kHelperReplyTimeoutMs, 0, [weak, replied] {
    if (replied->load()) return;
    if (auto self = weak.lock()) setHasUpdate(*self, std::nullopt);
  });
}

void handleHelperVersion(const std::shared_ptr<std::atomic<bool>>& replied, VPNPlugin& plugin, const QString&,
                         const QString& build) {
  // Set before the installation, which may wait long for the user; otherwise the time-out would
  // reset the flag meanwhile.
  replied->store(true);
  // An equal or a higher build is kept, so a newer helper is not downgraded.
  if (compareVersions(plugin.xpcService.bld, build) != VersionOrder::lower) {
    setHasUpdate(plugin, false);
    return;
  }
  // A reply of an earlier check may arrive after the newer helper went in; it is not installed twice.
  if (plugin.hasUpdate() == true) return;
  try {
    installHelper();
  } catch (const XPCError& error) {
    hostLog(error.description());
    setHasUpdate(plugin, std::nullopt);
    return;
  }
  setHasUpdate(plugin, true);
}

void setHasUpdate(VPNPlugin& plugin, std::optional<bool> value) {
  plugin.storeHasUpdate(value);
  // Only true goes on to restart the helper; false and none are just stored.
  if (value != true) return;
  auto remote = plugin.remote();
  if (!remote) return;
  // Sent while the proxy is still held; clearing it afterwards makes reconnectAfterUpdate open a
  // new connection.
  remote->exitHelper();
  plugin.setRemote(nullptr);
  std::weak_ptr<VPNPlugin> weak = plugin.weak_from_this();
  // Gives the old helper two seconds to exit before the reconnection, which does nothing if the
  // VPN is off by then.
  clockService().schedule(kReconnectAfterUpdateMs, 0, [weak] {
    if (auto self = weak.lock()) reconnectAfterUpdate(*self);
  });
}

}  // namespace morvaleq::host
