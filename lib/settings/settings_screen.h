// The settings page ("setting"): the routing mode while the tunnel runs over
// the VPN channel, then the rows that open the language, country and device
// pages. SettingsScreen.qml draws it.
#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

namespace morvaleq {

class TunnelController;
struct ScreenContext;

// The preference of the routing-mode tip's "not_show_again".
inline constexpr const char* kHideRouteModeTipKey = "hideRouteModeTip";

class SettingsScreen : public QObject {
  Q_OBJECT
  // Present only while the tunnel is driven over the VPN channel.
  Q_PROPERTY(bool showRoutingMode READ showRoutingMode CONSTANT)
  Q_PROPERTY(bool globalMode READ globalMode NOTIFY changed)
  Q_PROPERTY(QString routingModeText READ routingModeText NOTIFY changed)
  Q_PROPERTY(QString languageTitle READ languageTitle NOTIFY changed)
  Q_PROPERTY(QString languageText READ languageText NOTIFY changed)
  Q_PROPERTY(QString countryTitle READ countryTitle NOTIFY changed)
  Q_PROPERTY(QString countryText READ countryText NOTIFY changed)
  Q_PROPERTY(bool hideRouteModeTip READ hideRouteModeTip NOTIFY changed)

 public:
  explicit SettingsScreen(ScreenContext* context, QObject* parent = nullptr);

  bool showRoutingMode() const;
  bool globalMode() const;
  QString routingModeText() const;
  QString languageTitle() const;
  QString languageText() const;
  QString countryTitle() const;
  QString countryText() const;
  bool hideRouteModeTip() const { return hideRouteModeTip_; }

  // The switch: applies the mode without waiting and shows the tip unless
  // the user asked not to see it again.
  Q_INVOKABLE void onRoutingModeToggled(bool value);
  // Sets the mode, sends it (and the split rules for split mode) over the
  // VPN channel, then reports "global_mode_change".
  QCoro::Task<void> onRoutingModeSwitched(bool value);
  Q_INVOKABLE void openLanguages();
  Q_INVOKABLE void openCountry();
  Q_INVOKABLE void openDevices();

 signals:
  void changed();

 private:
  void setHideRouteModeTip(bool hide);

  ScreenContext* context_;
  std::shared_ptr<TunnelController> tunnel_;
  bool hideRouteModeTip_ = false;
};

void registerSettingsScreen();

}  // namespace morvaleq
