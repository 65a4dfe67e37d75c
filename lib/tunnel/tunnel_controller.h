// The tunnel state and every call into the host's VPN channel and the native core.
#pragma once

#include <QCoro/QCoroTask>
#include <QObject>

namespace morvaleq {

class TunnelController : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool tunneled READ tunneled NOTIFY changed)
  Q_PROPERTY(bool globalMode READ globalMode NOTIFY changed)
 public:
  TunnelController() = default;

  bool tunneled() const { return tunneled_; }
  bool globalMode() const { return globalMode_; }

  QCoro::Task<void> initTunnel();
  QCoro::Task<void> refreshStatus(bool expected, bool confirm);

 signals:
  void changed();

 private:
  bool tunneled_ = false;
  bool globalMode_ = true;
};

}  // namespace morvaleq
