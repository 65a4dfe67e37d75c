/*
 * Lets an administrator inspect hosts, switch server and alias, and read mirror pages, while the
 * host data stays in the shared HostDiscovery. The read methods compute fresh lists from it, and
 * rebuild sends the changed signal that makes QML read them again. A switch runs from
 * retestHostsFromPanel through a host test or a new discovery to switchBackendAlias, which reloads
 * the server state and opens the home page. Coroutines hold the panel through a QPointer and test
 * it after a wait, because the page may be gone by then; timer and animation callbacks hold a bare
 * pointer and depend on disposeDiagnosticsPanel.
 */
#include "lib/settings/diagnostics_panel.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QUrl>

#include "lib/account/user_service.h"
#include "lib/core/app_values.h"
#include "lib/core/localizer.h"
#include "lib/core/preferences.h"
#include "lib/core/service_if_ready.h"
#include "lib/home/host_recheck.h"
#include "lib/server/account_fields.h"
#include "lib/server/host_discovery.h"
#include "lib/tunnel/tunnel_controller.h"
#include "lib/ui/app_theme.h"
#include "lib/ui/dialog_service.h"
#include "lib/ui/error_dialog.h"
#include "lib/ui/navigation.h"
#include "lib/ui/root_navigator.h"
#include "platform/core/async.h"

namespace morvaleq {

namespace {

constexpr QRgb kGreen = 0xFF4CAF50;
constexpr int kMirrorIcon = 0xE33D;
const QString kHostRowSource = QStringLiteral("qrc:/lib/settings/DiagnosticsHostRow.qml");

HostDiscovery& discovery() { return HostDiscovery::instance(); }

QCoro::Task<void> showOn(ScreenContext* context, std::shared_ptr<PopupDialog> dialog) {
  co_await showDialog(std::move(dialog), {}, context);
}

QVariantMap hostRow(const QString& url, bool testing, bool mirror) {
  return {{QStringLiteral("url"), url}, {QStringLiteral("testing"), testing}, {QStringLiteral("mirror"), mirror}};
}

// The host is taken by value because the coroutine can outlast its caller; a reference could
// dangle while setString is suspended.
QCoro::Task<void> setHostPreference(QString host) {
  if (const auto preferences = serviceIfReady<Preferences>())
    co_await preferences->setString(QStringLiteral("host"), host);
}

QCoro::Task<void> removeHostPreference() {
  if (const auto preferences = serviceIfReady<Preferences>()) co_await preferences->remove(QStringLiteral("host"));
}

}  // namespace

// The fields start with the host and alias in use. Pressing the switch button without an edit
// therefore retests the current host, if there is one, instead of starting a discovery.
DiagnosticsPanel::DiagnosticsPanel(ScreenContext* context, QObject* parent)
    : QObject(parent),
      context_(context),
      tunnel_(serviceIfReady<TunnelController>()),
      backendUrlField_(discovery().currentHost()),
      appAliasField_(appAlias()) {
  switchButtonController_.setDuration(3000);
  mirrorButtonController_.setDuration(3000);
}

DiagnosticsPanel::~DiagnosticsPanel() { disposeDiagnosticsPanel(); }

// The destructor runs this too, so after an explicit call each step runs a second time and has to
// bear that.
void DiagnosticsPanel::disposeDiagnosticsPanel() {
  refreshTimer_.cancel();
  snackTimer_.cancel();
  switchButtonController_.stop();
  mirrorButtonController_.stop();
}

QString DiagnosticsPanel::text(const char* key, std::optional<QString> fallback, const QString& argKey,
                               const QString& argValue) const {
  Localizer::Options options;
  options.fallback = std::move(fallback);
  if (!argKey.isEmpty()) options.args.insert(argKey, argValue);
  return localizerOf(context_)->translate(QString::fromLatin1(key), options);
}

// ------------------------------------------------------------------ what it shows

QStringList DiagnosticsPanel::factRows() const {
  const AppValues& values = appValues();
  struct Fact {
    const char* key;
    const char* arg;
    const char* label;
    QString value;
  };
  const Fact facts[] = {
      {"app_core", "core", "Core", coreVersion_.value_or(QStringLiteral("N/A"))},
      {"app_bundle_id", "bundleID", "Bundle ID", appBundleId()},
      {"app_build_number", "buildNumber", "Build Number", buildNumber()},
      {"app_channel", "channel", "Channel", appChannel},
      {"app_source", "source", "Source", values.clipboardSource},
      {"app_device", "device", "Device", values.deviceId},
  };
  QStringList rows;
  // Each value is passed both as a translation argument and inside a ready English fallback. Until
  // the version lookup succeeds, the first fallback reads "Core ==> N/A".
  for (const Fact& fact : facts)
    rows << text(fact.key, QString::fromLatin1(fact.label) + QStringLiteral(" ==> ") + fact.value,
                 QString::fromLatin1(fact.arg), fact.value);
  return rows;
}

QStringList DiagnosticsPanel::clipboardRows() const {
  const OrderedMap<QString>& params = appValues().clipboardParams;
  if (params.isEmpty()) return {text("clipboard_data_empty", QStringLiteral("-- No Data --"))};
  QStringList rows;
  for (qsizetype i = 0; i < params.size(); ++i)
    rows << params.keys().at(i) + QStringLiteral(" ==> ") + params.valueAt(i);
  return rows;
}

QStringList DiagnosticsPanel::deviceInfoRows() const {
  const QVariantMap& info = appValues().deviceInfoData;
  QStringList rows;
  // QVariantMap iterates in ascending key order, so the rows keep their places between refreshes.
  // A value with no string form, such as a nested map, shows as empty text.
  for (auto it = info.cbegin(); it != info.cend(); ++it)
    rows << it.key() + QStringLiteral(" ==> ") + it.value().toString();
  return rows;
}

QVariantList DiagnosticsPanel::hostLists() const {
  HostDiscovery& hosts = discovery();
  const auto rowsOf = [&](const QStringList& urls, bool mirror) {
    QVariantList rows;
    for (const QString& url : urls) {
      rows << hostRow(url, isTesting(url), mirror);
    }
    return rows;
  };
  QVariantList lists;
  const auto add = [&](const char* key, const char* fallback, const QStringList& urls, bool mirror) {
    lists << QVariantMap{{QStringLiteral("title"), text(key, QString::fromLatin1(fallback))},
                         {QStringLiteral("rows"), rowsOf(urls, mirror)}};
  };
  add("domain_list", "Domain List", hosts.currentHostList(), false);
  add("needle_list", "Needle List", hosts.currentMirrorList(), true);
  // This list is left out when the channel has no hosts, so QML gets four lists or five; the other
  // four are added even when empty.
  if (const QStringList channel = HostDiscovery::channelHosts(); !channel.isEmpty())
    add("domain_list_channel_default", "Channel Default Domain List", channel, false);
  add("domain_list_default", "Default Domain List", HostDiscovery::builtInHosts(), false);
  add("needle_list_default", "Default Needle List", HostDiscovery::builtInMirrorPages(), true);
  return lists;
}

QVariantList DiagnosticsPanel::hostResults() const {
  QVariantList rows;
  const OrderedMap<HostTestResult>& results = discovery().hostTestResults();
  for (qsizetype i = 0; i < results.size(); ++i) {
    const HostTestResult& result = results.valueAt(i);
    // QDateTime takes milliseconds, so 1500000 microseconds become 1500, and the format then drops
    // the half second.
    const QString start =
        QDateTime::fromMSecsSinceEpoch(result.startMicros / 1000).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // Status 0 marks a test still running, so its duration stays empty; a finished test of 85 ms
    // shows "85ms".
    rows << QVariantMap{
        {QStringLiteral("host"), results.keys().at(i)},
        {QStringLiteral("start"), start},
        {QStringLiteral("duration"),
         result.status != 0 ? QString::number(result.durationMs) + QStringLiteral("ms") : QString()},
        {QStringLiteral("status"), result.status}};
  }
  return rows;
}

// Joins the mirror pages being fetched with the hosts whose result still has status 0. The
// contains test keeps an address found in both from being listed twice.
QStringList DiagnosticsPanel::testingAddresses() const {
  QStringList addresses(testingUrls_.cbegin(), testingUrls_.cend());
  const OrderedMap<HostTestResult>& results = discovery().hostTestResults();
  for (qsizetype i = 0; i < results.size(); ++i)
    if (results.valueAt(i).status == 0 && !testingUrls_.contains(results.keys().at(i)))
      addresses << results.keys().at(i);
  return addresses;
}

bool DiagnosticsPanel::isTesting(const QString& address) const {
  const HostTestResult* result = discovery().hostTestResults().find(address);
  return (result && result->status == 0) || testingUrls_.contains(address);
}

QString DiagnosticsPanel::backendHint() const {
  const QStringList& hosts = discovery().currentHostList();
  return hosts.isEmpty() ? QString() : hosts.first();
}

// Equal text returns before the signal, which keeps a two-way QML binding from going round in
// circles. The three fields use fieldsChanged and not changed, so typing does not make QML compute
// the host lists again.
void DiagnosticsPanel::setBackendUrlField(const QString& text) {
  if (text == backendUrlField_) return;
  backendUrlField_ = text;
  emit fieldsChanged();
}

void DiagnosticsPanel::setAppAliasField(const QString& text) {
  if (text == appAliasField_) return;
  appAliasField_ = text;
  emit fieldsChanged();
}

void DiagnosticsPanel::setMirrorUrlField(const QString& text) {
  if (text == mirrorUrlField_) return;
  mirrorUrlField_ = text;
  emit fieldsChanged();
}

// ------------------------------------------------------------------ refresh

void DiagnosticsPanel::onShown() {
  if (refreshStarted_) return;
  refreshStarted_ = true;
  if (tunnel_) {
    // The lambda captures nothing because it is a temporary that is gone once this statement ends,
    // while the coroutine may resume later. Its parameters are copied into the coroutine frame,
    // where the shared pointer also keeps the controller alive.
    spawn([](QPointer<DiagnosticsPanel> self, std::shared_ptr<TunnelController> tunnel) -> QCoro::Task<void> {
      std::optional<QString> version;
      try {
        version = co_await tunnel->getTunnelVersion();
      } catch (...) {
        // The row keeps "N/A".
      }
      if (!self || !version) co_return;
      self->coreVersion_ = version;
      self->rebuild();
    }(QPointer<DiagnosticsPanel>(this), tunnel_));
  }
  refreshTimer_ = Timer::periodic(kRefreshPeriodMs, this, [this] { onRefreshTick(); });
}

// The timer ends itself on the first tick that finds no running test, and rebuild still runs so
// that the final results are drawn. As refreshStarted_ stays set, onShown does not start it again;
// later updates come from the other rebuild calls.
void DiagnosticsPanel::onRefreshTick() {
  const OrderedMap<HostTestResult>& results = discovery().hostTestResults();
  bool testing = false;
  for (qsizetype i = 0; i < results.size() && !testing; ++i) testing = results.valueAt(i).status == 0;
  if (!testing) refreshTimer_.cancel();
  rebuild();
}

// ------------------------------------------------------------------ busy state

void DiagnosticsPanel::startPanelBusy(AnimationController& controller) {
  // Both buttons share this flag, so a fetch from the mirror field also holds off a host switch
  // until it ends.
  panelBusy_ = true;
  rebuild();
  controller.forward();
}

void DiagnosticsPanel::endPanelBusy(AnimationController& controller) {
  // The flag falls only in the callback of the reverse animation, so taps on the switch button are
  // still turned away until then.
  controller.reverseThen([this] {
    panelBusy_ = false;
    rebuild();
  });
}

// ------------------------------------------------------------------ actions

void DiagnosticsPanel::retestHost(const QString& host) {
  QPointer<DiagnosticsPanel> self(this);
  // The callback copies the host, since the caller's string may be gone when the reply comes. A
  // reply without an error text just refreshes the rows.
  spawn(discovery().testHost(host, [self, host](const ordered_json& reply) {
    if (!self) return;
    self->rebuild();
    const QString message = errorTextOf(reply);
    if (!message.isEmpty()) spawn(showOn(self->context_, buildErrorDialog(message, host)));
  }));
  // After the start, which records the running test that the row shows.
  if (self) rebuild();
}

void DiagnosticsPanel::copyHostToClipboard(const QString& address) {
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(address);
  snackText_ = text("clipboard_copied", std::nullopt, QStringLiteral("text"), address);
  rebuild();
  // The text doubles as the bar's visibility: clearing it after 4000 ms is what takes the bar
  // down.
  snackTimer_ = Timer::oneShot(kSnackMs, this, [this] {
    snackText_.clear();
    rebuild();
  });
}

// With collected errors the message argument is ignored: the dialog's own message is unset and
// each error adds a line. Without them the message goes through translate, so a caller can pass a
// key, as switchBackendAlias does.
void DiagnosticsPanel::showSwitchFailure(const QString& message, const FailedResults& errors) {
  auto dialog = buildErrorDialog(QString(), text("brain_change_failed_title"));
  if (errors.empty()) {
    dialog->message = localizerOf(context_)->translate(message);
  } else {
    dialog->message.reset();
    for (const ordered_json& error : errors) dialog->moreMessages << errorTextOf(error);
  }
  spawn(showOn(context_, std::move(dialog)));
}

void DiagnosticsPanel::spawnRetest() { spawn(retestHostsFromPanel()); }

// An address in the field means that this host alone is tested and, if usable, switched to; an
// empty field means a new search. The busy flag is set before the first wait, so a second tap
// meanwhile returns at once.
QCoro::Task<void> DiagnosticsPanel::retestHostsFromPanel() {
  if (panelBusy_) co_return;
  QPointer<DiagnosticsPanel> self(this);
  startPanelBusy(switchButtonController_);
  const QString url = backendUrlField_.trimmed();
  if (isInputRejected(appAliasField_)) {
    endPanelBusy(switchButtonController_);
    spawn(showOn(context_, buildErrorDialog(text("invalid_character"), text("brain_app_invalid"))));
    co_return;
  }
  if (!url.isEmpty()) {
    // Named outside the co_await: GCC 12 destroys a capturing lambda written inside one twice.
    std::function<void(const ordered_json&)> onReply = [self, url](const ordered_json& result) {
      if (self) self->onTypedHostUsable(url, result);
    };
    const std::optional<ordered_json> reply = co_await discovery().testHost(url, std::move(onReply));
    if (!self) co_return;
    if (reply && jsonAt(jsonAt(*reply, "error"), "message").is_string()) showSwitchFailure(errorTextOf(*reply));
  } else {
    discovery().setHostsReady(false);
    DiscoverOptions options;
    options.onFailures = [self](QList<ordered_json> summary) {
      if (self && !summary.isEmpty()) self->showSwitchFailure(QString(), FailedResults(summary.begin(), summary.end()));
    };
    std::function<void()> onHostFound = [self] {
      if (self) self->onRediscoveredHost();
    };
    co_await discovery().discoverHosts(std::move(onHostFound), options);
    // The switch started by onRediscoveredHost may have opened the home page during the search, so
    // the panel is tested before endPanelBusy touches its members.
    if (!self) co_return;
  }
  endPanelBusy(switchButtonController_);
}

// A reply without a "mark" entry changes nothing. Otherwise the host becomes current first,
// because the stored preference is read back from the discovery.
void DiagnosticsPanel::onTypedHostUsable(const QString& url, const ordered_json& reply) {
  if (!reply.contains("mark")) return;
  HostDiscovery& hosts = discovery();
  hosts.setCurrentHost(url);
  hosts.setHostsReady(true);
  spawn(setHostPreference(hosts.currentHost()));
  hosts.updateTestHubProperty();
  spawn(switchBackendAlias());
  // A typed host outside the known list also starts a discovery, and its callback makes the typed
  // address current again. That callback captures the address and not the panel, so it can run
  // after the page has closed.
  if (!hosts.currentHostInList()) {
    DiscoverOptions options;
    options.savedHostIsCurrent = true;
    std::function<void()> keepTyped = [url] {
      discovery().setCurrentHost(url);
      discovery().updateTestHubProperty();
    };
    spawn(hosts.discoverHosts(std::move(keepTyped), options));
  }
}

// A host reported after the busy state has ended is ignored, so a late callback starts no further
// switch. Unlike a typed host, a found one is not stored: the saved preference is removed.
void DiagnosticsPanel::onRediscoveredHost() {
  if (!panelBusy_) return;
  setBackendUrlField(discovery().currentHost());
  spawn(removeHostPreference());
  spawn(switchBackendAlias());
}

// The old alias is kept for two uses: the reload receives it as the previous alias, and a failure
// puts it back. An empty field stands for the default alias, which is then written into the field.
QCoro::Task<void> DiagnosticsPanel::switchBackendAlias() {
  QPointer<DiagnosticsPanel> self(this);
  const QString oldAlias = appAlias();
  QString alias = appAliasField_.trimmed();
  if (alias.isEmpty()) {
    alias = QString::fromLatin1(kDefaultAlias);
    setAppAliasField(alias);
  }
  if (alias != appAlias()) setAppAlias(alias);
  if (tunnel_) spawn(tunnel_->disconnect());

  bool failed = false;
  try {
    // The shared pointer keeps the context alive across the reload. The throw lands in the catch
    // below, so a panel that is no longer on the root context ends like a failed reload, with the
    // old alias restored.
    std::shared_ptr<ScreenContext> context = rootNavigatorKey().sharedContext();
    if (!context || context.get() != context_) throw std::runtime_error("the panel is no longer shown");
    ServerStateReload reload;
    reload.previousAlias = oldAlias;
    reload.storeAlias = true;
    reload.resetModeTips = true;
    co_await reloadServerState(context, reload, true);
    OpenRouteOptions home;
    home.clearStack = true;
    openRoute(QStringLiteral("home"), rootNavigatorKey().currentContext(), home);
    // Opening home clears the route stack and may destroy the panel, so the success dialog uses
    // the new root context and its localizer instead of members.
    if (ScreenContext* root = co_await waitForRootContext()) {
      const std::shared_ptr<Localizer> localizer = localizerOf(root);
      spawn(showOn(root, buildTickDialog(localizer->translate(QStringLiteral("brain_change_success_title")),
                                         localizer->translate(QStringLiteral("brain_change_success_msg")))));
    }
  } catch (...) {
    failed = true;
  }
  if (failed) {
    if (appAlias() != oldAlias) setAppAlias(oldAlias);
    if (self) showSwitchFailure(QStringLiteral("brain_app_invalid"));
  }
  if (self) endPanelBusy(switchButtonController_);
}

// QML hands over a plain string: an empty one stands for the mirror field, any other is the page
// to fetch.
void DiagnosticsPanel::testMirrorPageUrlTap(const QString& page) {
  spawn(testMirrorPageUrl(page.isEmpty() ? std::nullopt : std::optional<QString>(page)));
}

QCoro::Task<void> DiagnosticsPanel::testMirrorPageUrl(std::optional<QString> page) {
  // While the mirror button is animating, fetches of single pages are turned away too. Such a
  // fetch does not start the animation, so several pages can be fetched side by side.
  if (mirrorButtonController_.running()) co_return;
  QPointer<DiagnosticsPanel> self(this);
  const QString address = page ? *page : mirrorUrlField_.trimmed();
  if (page) {
    testingUrls_.insert(*page);
    rebuild();
  } else {
    startPanelBusy(mirrorButtonController_);
  }
  // Undoes just what was begun above: the page's entry in testingUrls_ or the button's busy state.
  // It uses the panel's members, so after the wait it may run only once self has been tested.
  const auto finish = [this, &page] {
    if (page) {
      testingUrls_.remove(*page);
      rebuild();
    } else {
      endPanelBusy(mirrorButtonController_);
    }
  };
  if (address.isEmpty()) {
    finish();
    spawn(showOn(context_, buildErrorDialog(text("needle_url_invalid_msg", QStringLiteral("Url is required")),
                                            text("needle_url_invalid_title", QStringLiteral("Needle Test Failed")))));
    co_return;
  }
  const QStringList hosts = co_await discovery().fetchMirrorHosts(address);
  if (!self) co_return;
  showHostsOfPage(address, hosts);
  finish();
}

// Each host row is given this panel as its state, so rows in the dialog can follow running tests
// as those in the panel do. With no hosts the dialog holds only the icon and the address.
void DiagnosticsPanel::showHostsOfPage(const QString& address, const QStringList& hosts) {
  auto dialog = std::make_shared<PopupDialog>();
  QList<DialogView> body{DialogView::icon(kMirrorIcon, 60, QColor::fromRgba(kGreen)),
                         DialogView::text(address, 26, AppTheme().primary(), true)};
  for (const QString& host : hosts)
    body << DialogView{QUrl(kHostRowSource),
                       {{QStringLiteral("url"), host},
                        {QStringLiteral("rowColor"), QColor(0xFF000000)},
                        {QStringLiteral("panelState"), QVariant::fromValue<QObject*>(this)}}};
  dialog->customBody = std::move(body);
  spawn(showOn(context_, std::move(dialog)));
}

// The empty view has no source and a null state, which leaves the about page nothing to draw. A
// built panel gets no QObject parent, so the returned unique pointer is its only owner.
DiagnosticsPanelView buildDiagnosticsPanel(ScreenContext* context) {
  // The about page asks only for administrators; the panel makes sure again.
  if (!context || !context->userService || !context->userService->isAdmin()) return {};
  return {QUrl(QStringLiteral("qrc:/lib/settings/DiagnosticsPanel.qml")), std::make_unique<DiagnosticsPanel>(context)};
}

}  // namespace morvaleq
