// The administrators' diagnostics panel at the foot of the about page: the
// build and device facts, the launch attribution, the host test results and
// every host and mirror-page list of the host search, with three actions:
// switching the server host and the app alias (with a full reload), testing a
// host again and fetching the hosts of a mirror page. DiagnosticsPanel.qml
// draws it. Nothing of the signed-in account (token, password) is shown.
#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <optional>

#include "lib/core/json_values.h"
#include "lib/server/host_discovery.h"
#include "lib/settings/about_screen.h"
#include "lib/ui/animation_controller.h"
#include "platform/core/clock.h"

namespace morvaleq {

class TunnelController;
struct ScreenContext;

class DiagnosticsPanel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QStringList factRows READ factRows NOTIFY changed)
  Q_PROPERTY(QStringList clipboardRows READ clipboardRows NOTIFY changed)
  Q_PROPERTY(QStringList deviceInfoRows READ deviceInfoRows NOTIFY changed)
  // Each: {"title", "rows": [{"url", "testing", "mirror"}]}.
  Q_PROPERTY(QVariantList hostLists READ hostLists NOTIFY changed)
  // Each: {"host", "start", "duration", "status"}, in the order the hosts were first tested.
  Q_PROPERTY(QVariantList hostResults READ hostResults NOTIFY changed)
  // The hosts and pages whose test is running: their rows, in the panel and in
  // the mirror-page dialog, show the indicator.
  Q_PROPERTY(QStringList testingAddresses READ testingAddresses NOTIFY changed)
  Q_PROPERTY(QString backendHint READ backendHint NOTIFY changed)
  Q_PROPERTY(QString backendUrlField READ backendUrlField WRITE setBackendUrlField NOTIFY fieldsChanged)
  Q_PROPERTY(QString appAliasField READ appAliasField WRITE setAppAliasField NOTIFY fieldsChanged)
  Q_PROPERTY(QString mirrorUrlField READ mirrorUrlField WRITE setMirrorUrlField NOTIFY fieldsChanged)
  Q_PROPERTY(bool panelBusy READ panelBusy NOTIFY changed)
  Q_PROPERTY(QObject* switchButtonController READ switchButtonController CONSTANT)
  Q_PROPERTY(QObject* mirrorButtonController READ mirrorButtonController CONSTANT)
  // The snack bar's text while it is shown; empty otherwise.
  Q_PROPERTY(QString snackText READ snackText NOTIFY changed)

 public:
  static constexpr qint64 kRefreshPeriodMs = 3000;
  static constexpr qint64 kSnackMs = 4000;

  explicit DiagnosticsPanel(ScreenContext* context, QObject* parent = nullptr);
  // Runs disposeDiagnosticsPanel.
  ~DiagnosticsPanel() override;
  // The timers and the button animations stop, so that nothing calls back into a panel that is gone.
  void disposeDiagnosticsPanel();

  QStringList factRows() const;
  QStringList clipboardRows() const;
  QStringList deviceInfoRows() const;
  QVariantList hostLists() const;
  QVariantList hostResults() const;
  QStringList testingAddresses() const;
  bool isTesting(const QString& address) const;
  QString backendHint() const;
  QString backendUrlField() const { return backendUrlField_; }
  void setBackendUrlField(const QString& text);
  QString appAliasField() const { return appAliasField_; }
  void setAppAliasField(const QString& text);
  QString mirrorUrlField() const { return mirrorUrlField_; }
  void setMirrorUrlField(const QString& text);
  bool panelBusy() const { return panelBusy_; }
  AnimationController* switchButtonController() { return &switchButtonController_; }
  AnimationController* mirrorButtonController() { return &mirrorButtonController_; }
  QString snackText() const { return snackText_; }
  bool refreshRunning() const { return refreshTimer_.isActive(); }

  // The page shows the panel: the core version lookup and the refresh timer start, once.
  Q_INVOKABLE void onShown();
  Q_INVOKABLE void retestHostsFromPanelTap() { spawnRetest(); }
  Q_INVOKABLE void testMirrorPageUrlTap(const QString& page);
  Q_INVOKABLE void retestHost(const QString& host);
  Q_INVOKABLE void copyHostToClipboard(const QString& address);

  QCoro::Task<void> retestHostsFromPanel();
  QCoro::Task<void> switchBackendAlias();
  // Without a page: the mirror field's address behind the mirror button.
  QCoro::Task<void> testMirrorPageUrl(std::optional<QString> page = std::nullopt);

 signals:
  void changed();
  void fieldsChanged();

 private:
  void rebuild() { emit changed(); }
  void spawnRetest();
  void onRefreshTick();
  void startPanelBusy(AnimationController& controller);
  void endPanelBusy(AnimationController& controller);
  void showSwitchFailure(const QString& message, const FailedResults& errors = {});
  void onTypedHostUsable(const QString& url, const ordered_json& reply);
  void onRediscoveredHost();
  void showHostsOfPage(const QString& address, const QStringList& hosts);
  QString text(const char* key, std::optional<QString> fallback = std::nullopt,
               const QString& argKey = {}, const QString& argValue = {}) const;

  ScreenContext* context_;
  std::shared_ptr<TunnelController> tunnel_;
  std::optional<QString> coreVersion_;
  bool coreVersionStarted_ = false;
  AnimationController switchButtonController_;
  AnimationController mirrorButtonController_;
  bool panelBusy_ = false;
  QString backendUrlField_;
  QString mirrorUrlField_;
  QString appAliasField_;
  Timer refreshTimer_;
  bool refreshStarted_ = false;
  QSet<QString> testingUrls_;
  QString snackText_;
  Timer snackTimer_;
};

// The panel as the about page takes it; the app installs this builder.
DiagnosticsPanelView buildDiagnosticsPanel(ScreenContext* context);

}  // namespace morvaleq
