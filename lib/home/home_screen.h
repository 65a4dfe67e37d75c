// The home screen's state: the connect button and the status line that
// follow the tunnel, the connect and disconnect run with its checks and
// cancel points, the notice bar, the server's home notice with its memory,
// the expiry notice, the app bar and the footer. HomeScreen.qml draws it.
//
// The run's three state changes (beginConnectBusy, endConnectBusy,
// cancelConnect) and every listener update announce `changed`, on which the
// page rebuilds. Work that outlives a wait checks that the screen is still
// mounted before it touches the state or opens a dialog.
#pragma once

#include <QColor>
#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <exception>
#include <memory>
#include <optional>

#include "lib/home/check_in_button.h"
#include "lib/home/home_services.h"
#include "lib/tunnel/selected_node_card.h"
#include "platform/core/clock.h"

namespace morvaleq {

class HomeStoreWatch;

class Localizer;
class NodeService;
class PopupDialog;
class Preferences;
class ProgressDialog;
class TunnelController;
class UserService;
struct ScreenContext;

// The status keys of the connect button and the status line.
namespace homeStatus {
inline constexpr const char* kDisconnected = "disconnected";
inline constexpr const char* kDisconnecting = "disconnecting";
inline constexpr const char* kConnecting = "connecting";
inline constexpr const char* kReconnecting = "reconnecting";
inline constexpr const char* kConnected = "connected";
}  // namespace homeStatus

// The status key for a run's flags and the tunnel's state.
QString homeStatusKey(bool busy, bool cancelRequested, bool tunneled, int connectedCount);

// Whether a side-menu configuration holds an item whose "route", in letters
// only, is "topsites"; nested lists are searched at every depth.
bool menuHasTopSites(const QVariant& sideMenu);

// The largest height of an anchored banner: 15 % of the screen, at most 90;
// 90 without a screen.
double anchorBannerMaxHeight(std::optional<double> screenHeight);

// The guest trial sheet closes with "guest", "login", "code" or no result.
std::shared_ptr<PopupDialog> buildGuestTrialSheet(const Localizer& localizer);
// Its main button gives true, the second one "login".
std::shared_ptr<PopupDialog> buildGuestStatusDialog(const Localizer& localizer);
std::shared_ptr<PopupDialog> buildGuestModeOffDialog(const Localizer& localizer);
std::shared_ptr<PopupDialog> buildGuestModeSuccessDialog(const Localizer& localizer);
// Its buttons give what the status dialog's give.
std::shared_ptr<PopupDialog> buildGuestModeFailedDialog(const Localizer& localizer, const QString& message);
// The route that a guest dialog's result asks for: true opens "code", "login" and "code" open their own.
void openGuestDialogChoice(const QVariant& result, ScreenContext* context);

// The message that a refused guest login shows for the server's reason, and
// whether the reason marks the trial as used.
struct GuestFailure {
  QString message;
  bool trialUsed = false;
};
GuestFailure guestFailureFor(const QString& reason, const Localizer& localizer);

// Tests the first region of the free nodes silently, which selects a node of
// it; only while nothing is selected and no region test runs.
QCoro::Task<void> autoSelectFreeRegion(std::shared_ptr<NodeService> nodes, ScreenContext* context);

// The dialogs of the home screen. `guestKeys` tries the guest texts first.
std::shared_ptr<PopupDialog> buildPlanExpiredDialog(const Localizer& localizer, bool guestKeys);
std::shared_ptr<PopupDialog> buildNoLocationDialog(const Localizer& localizer);
std::shared_ptr<PopupDialog> buildConnectionFailedDialog(const Localizer& localizer);
std::shared_ptr<PopupDialog> buildRepairNetworkDialog(const Localizer& localizer);

inline constexpr const char* kShowSitesOnConnectKey = "showSitesOnConnect";

class HomeScreen : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString statusKey READ statusKey NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(bool lastTunneled READ lastTunneled NOTIFY changed)
  Q_PROPERTY(bool lastGlobalMode READ lastGlobalMode NOTIFY changed)
  // The connect button's look.
  Q_PROPERTY(bool fullStrength READ fullStrength NOTIFY changed)
  Q_PROPERTY(QColor buttonColor READ buttonColor NOTIFY changed)
  Q_PROPERTY(QString connectionImage READ connectionImage NOTIFY changed)
  Q_PROPERTY(bool ringSpinning READ ringSpinning NOTIFY changed)
  Q_PROPERTY(bool ringReversed READ ringReversed NOTIFY changed)
  Q_PROPERTY(int ringArcCount READ ringArcCount NOTIFY changed)
  Q_PROPERTY(bool glowing READ glowing NOTIFY changed)
  // The app bar.
  Q_PROPERTY(int menuIcon READ menuIcon NOTIFY changed)
  Q_PROPERTY(int shareIcon READ shareIcon NOTIFY changed)
  Q_PROPERTY(bool showLoginButton READ showLoginButton NOTIFY changed)
  Q_PROPERTY(int loginIcon READ loginIcon NOTIFY changed)
  Q_PROPERTY(QVariantList appBarActions READ appBarActions NOTIFY changed)
  // The body.
  Q_PROPERTY(QString noticeBarText READ noticeBarText NOTIFY changed)
  Q_PROPERTY(QString selectedNodeName READ selectedNodeName NOTIFY changed)
  Q_PROPERTY(QString selectedNodeType READ selectedNodeType NOTIFY changed)
  Q_PROPERTY(QObject* nodeCard READ nodeCard CONSTANT)
  Q_PROPERTY(bool hasFooterItem READ hasFooterItem NOTIFY changed)
  Q_PROPERTY(QVariantMap footerItem READ footerItemMap NOTIFY changed)
  Q_PROPERTY(bool footerAnchored READ footerAnchored NOTIFY changed)
  // Its own signal: the banner reports its height while it is being given its item.
  Q_PROPERTY(double anchorHeight READ anchorHeight NOTIFY anchorHeightChanged)
  // The expiry snack bar's text while it is shown; empty otherwise.
  Q_PROPERTY(QString expiryNotice READ expiryNotice NOTIFY changed)
  Q_PROPERTY(QObject* checkIn READ checkInObject CONSTANT)

 public:
  static constexpr qint64 kConnectedRefreshMs = 60'000;
  static constexpr qint64 kStatusMaxAgeMs = 300'000;
  static constexpr qint64 kExpirySnackMs = 10'000;
  static constexpr qint64 kFooterRetryMs = 500;
  static constexpr int kExpiryNoticeDays = 7;
  static constexpr qint64 kHostRetryPeriodMs = 60'000;

  // Runs initHomeState; the context is the root view's while the screen lives.
  explicit HomeScreen(ScreenContext* context, QObject* parent = nullptr);
  // Runs disposeHome.
  ~HomeScreen() override;

  // ------------------------------------------------------------ connect flow
  QString statusKey() const { return statusKey_; }
  bool isHomeStatusIn(const QStringList& keys) const { return keys.contains(statusKey_); }
  bool busy() const { return busy_; }
  bool cancelRequested() const { return *cancelRequested_; }
  bool lastTunneled() const { return lastTunneled_; }
  int lastConnectedCount() const { return lastConnectedCount_; }
  bool lastGlobalMode() const { return lastGlobalMode_; }
  bool connectedRefreshRunning() const { return connectedRefreshTimer_.isActive(); }

  Q_INVOKABLE void onConnectButtonTap();
  // Without a user service the root view's is used.
  QCoro::Task<void> toggleConnection(std::shared_ptr<UserService> userService = nullptr);
  void updateHomeStatus();
  void onTunnelStateChanged();

  // ------------------------------------------------------------ the look
  bool fullStrength() const;
  QColor buttonColor() const;
  QString connectionImage() const;
  bool ringSpinning() const;
  bool ringReversed() const;
  int ringArcCount() const;
  bool glowing() const;

  int menuIcon() const;
  int shareIcon() const;
  bool showLoginButton() const;
  int loginIcon() const;
  QVariantList appBarActions() const;
  QString noticeBarText() const;
  QString selectedNodeName() const;
  QString selectedNodeType() const;
  const std::optional<QVariantMap>& footerItem() const { return footerItem_; }
  bool hasFooterItem() const { return footerItem_.has_value(); }
  QVariantMap footerItemMap() const { return footerItem_.value_or(QVariantMap()); }
  bool footerAnchored() const;
  double anchorHeight() const { return anchorHeight_; }
  QString expiryNotice() const { return expiryNotice_; }
  CheckInButton& checkIn() { return *checkIn_; }
  QObject* checkInObject() const { return checkIn_.get(); }

  // ------------------------------------------------------------ page events
  // The page asks for it once its first frame is drawn; runs once.
  Q_INVOKABLE void onHomeFirstFrame();
  Q_INVOKABLE void onHomeMenuTap();
  Q_INVOKABLE void onLoginButtonTap();
  Q_INVOKABLE void onAppBarActionTap(const QString& route);
  Q_INVOKABLE void onHomeShareTap();
  Q_INVOKABLE void onNoticeBarTap();
  Q_INVOKABLE void onSelectedNodeTap();
  // The selected-node card below the connect button.
  QObject* nodeCard() const;
  // The anchored footer banner's laid-out height; negative: no banner box.
  Q_INVOKABLE void measureFooterBanner(double height);
  // The footer banner's close action: the page picks again.
  Q_INVOKABLE void onFooterAdClosed() { requestRebuild(); }
  Q_INVOKABLE double anchorBannerMaxHeight(double screenHeight) const;

  // ------------------------------------------------------------ notices
  // `wasOpen`: the notice dialog was open when the calling check began.
  QCoro::Task<void> showHomeNotice(std::optional<bool> wasOpen = std::nullopt);
  void onHomeNoticeHideToggled(std::optional<bool> value);
  void showExpiryNotice();
  bool hideHomeNotice() const;
  bool noticeDialogOpen() const { return noticeDialogOpen_; }
  void setNoticeDialogClosed();

  // ------------------------------------------------------------ guest mode
  // From the start of a guest login until its handlers ran or the switch was found off.
  bool guestLoginRunning = false;
  // `fromConnectButton`: connect once the guest user is there.
  QCoro::Task<void> requestGuestLogin(bool fromConnectButton);
  QCoro::Task<void> onGuestModeStarted(bool connectAfter);
  void onGuestModeFailed(std::exception_ptr error);

  // ------------------------------------------------------------ return to the foreground
  // Refreshes what may have gone stale while the app was hidden; the screen
  // may go away during the waits.
  static QCoro::Task<void> onAppResumed(QPointer<HomeScreen> self);
  // (Re)starts the host retry timer while no host is ready.
  void startHostRetryTimer();
  void onHostRetryTick();
  bool hostRetryRunning() const { return hostRetryTimer_.isActive(); }

  // ------------------------------------------------------------ for the later home parts
  ScreenContext* context() const { return context_; }
  bool isMounted() const;
  Timer& hostRetryTimer() { return hostRetryTimer_; }

 signals:
  void changed();
  void anchorHeightChanged();

 private:
  void initHomeState();
  void disposeHome();
  // A rebuild: the footer choice runs again and the page follows.
  void requestRebuild();
  void chooseFooterItem();

  void onAppStateChanged(Qt::ApplicationState state);
  // The page stack is the home page alone.
  bool isHomeOnTop() const;

  void beginConnectBusy();
  void endConnectBusy();
  void cancelConnect();
  bool lastTunneledNow() const;
  // The run after beginConnectBusy. It goes on when the screen goes away
  // (the tunnel's steps finish), but then leaves the state and the dialogs alone.
  static QCoro::Task<void> runConnection(QPointer<HomeScreen> self, std::shared_ptr<TunnelController> tunnel,
                                         std::shared_ptr<UserService> users,
                                         std::shared_ptr<NodeService> nodes, std::shared_ptr<bool> cancelled);
  void applyTunnelStateChange();
  void startConnectedRefreshTimer();
  void onConnectedRefreshTick();
  void showConnectionFailedDialog();
  void showPlanExpiredDialog(bool wasSignedIn);
  void showNoLocationDialog(std::shared_ptr<UserService> users);
  static void openNodesAfterNoLocation(ScreenContext* context, const std::shared_ptr<UserService>& users);

  void saveHideHomeNotice(bool value);

  const Localizer& localizer() const;
  std::shared_ptr<UserService> users() const;
  std::shared_ptr<NodeService> nodes() const;

  ScreenContext* context_;
  std::shared_ptr<TunnelController> tunnel_;
  std::shared_ptr<Preferences> preferences_;
  std::shared_ptr<Localizer> fallbackLocalizer_;
  QList<QMetaObject::Connection> connections_;

  bool busy_ = false;
  // Set by a cancel; each run keeps its own, so that a run that outlives the
  // screen still sees its cancel.
  std::shared_ptr<bool> cancelRequested_ = std::make_shared<bool>(false);
  QString statusKey_;
  bool lastTunneled_ = false;
  int lastConnectedCount_ = 0;
  bool lastGlobalMode_ = true;
  Timer connectedRefreshTimer_;
  Timer hostRetryTimer_;

  mutable std::optional<bool> hideHomeNotice_;
  bool noticeDialogOpen_ = false;
  bool firstFrameDone_ = false;
  Qt::ApplicationState appState_ = Qt::ApplicationActive;
  bool seenActive_ = false;
  bool disposed_ = false;
  std::optional<QVariantMap> footerItem_;
  double anchorHeight_ = 0.0;
  Timer footerRetryTimer_;
  QString expiryNotice_;
  std::unique_ptr<SelectedNodeCard> nodeCard_;
  std::unique_ptr<HomeStoreWatch> storeWatch_;
  Timer expiryNoticeTimer_;
  std::unique_ptr<CheckInButton> checkIn_;
  std::unique_ptr<ProgressDialog> guestProgress_;
};

// Makes the home route show HomeScreen. Start-up of the app library runs it once.
void registerHomeScreen();

}  // namespace morvaleq
