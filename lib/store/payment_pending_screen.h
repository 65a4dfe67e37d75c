// The payment-pending page (route "paymentPending"): how to pay a web or USDT
// payment that the server created, with a countdown to its deadline, while
// the user's orders are polled until the payment shows up as the newest
// enabled order. It then gives way to the payment-status page, as it does
// when the deadline passes.
#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <optional>

#include "lib/server/user.h"
#include "lib/store/route_arguments.h"
#include "platform/core/clock.h"

namespace morvaleq {

class PaymentPendingScreen : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title NOTIFY changed)
  // Each block: {"text", "html", "leftAligned"}; an empty text is not shown.
  Q_PROPERTY(QVariantMap alert READ alert NOTIFY changed)
  Q_PROPERTY(QVariantMap headnote READ headnote NOTIFY changed)
  Q_PROPERTY(QVariantMap description READ description NOTIFY changed)
  Q_PROPERTY(QVariantMap footnote READ footnote NOTIFY changed)
  Q_PROPERTY(bool isUsdt READ isUsdt CONSTANT)
  // The USDT amount ("12.5"); empty without an amount.
  Q_PROPERTY(QString amountText READ amountText CONSTANT)
  Q_PROPERTY(QString payUrl READ payUrl CONSTANT)
  Q_PROPERTY(bool showQr READ showQr CONSTANT)
  Q_PROPERTY(QString pendingText READ pendingText NOTIFY changed)
  Q_PROPERTY(bool hasCountdown READ hasCountdown CONSTANT)
  Q_PROPERTY(QString countdownText READ countdownText NOTIFY changed)
  Q_PROPERTY(QString countdownUnit READ countdownUnit NOTIFY changed)
  Q_PROPERTY(bool inquiryVisible READ inquiryVisible NOTIFY changed)
  Q_PROPERTY(QString inquiryLabel READ inquiryLabel NOTIFY changed)

 public:
  explicit PaymentPendingScreen(PaymentPendingFields fields, QObject* parent = nullptr);
  ~PaymentPendingScreen() override;

  const PaymentPendingFields& fields() const { return fields_; }
  QString title() const;
  QVariantMap alert() const;
  QVariantMap headnote() const;
  QVariantMap description() const;
  QVariantMap footnote() const;
  bool isUsdt() const { return fields_.method == QLatin1String("usdt"); }
  QString amountText() const;
  QString payUrl() const { return fields_.payUrl; }
  bool showQr() const { return fields_.showQr; }
  QString pendingText() const;
  bool hasCountdown() const { return fields_.expire.has_value(); }
  QString countdownText() const;
  QString countdownUnit() const;
  bool inquiryVisible() const { return inquiryOpenable_; }
  QString inquiryLabel() const;
  qint64 remainingMs() const { return remainingMs_; }
  bool polling() const { return pollTimer_.isActive(); }
  const QString& inquiryLink() const { return inquiryLink_; }

  // "H:MM:SS" of a duration, the fractions dropped.
  static QString countdownOf(qint64 remainingMs);
  // The USDT amount of millionths: the shortest decimal form with at least
  // one fraction digit ("12.5", "12.0"); empty for 0 and below.
  static QString usdtAmountOf(qint64 millionths);

  Q_INVOKABLE void copyPayUrl();
  Q_INVOKABLE void openInquiry();

  void onPaymentPollTick();
  void onOrdersPolled();

 signals:
  void changed();

 private:
  void startPaymentPollTimer();
  void afterFirstFrame();
  QCoro::Task<void> poll();
  QCoro::Task<void> checkInquiryLink();
  QVariantMap block(const char* part, bool leftAlignable = true) const;
  QString methodKey(const char* rest) const;

  PaymentPendingFields fields_;
  Timer pollTimer_;
  qint64 remainingMs_ = 0;
  QString inquiryLink_;
  bool inquiryOpenable_ = false;
  bool userFixed_ = false;
  std::optional<User> pollUser_;
};

// Puts PaymentPendingScreen on the route "paymentPending".
void registerPaymentPendingScreen();

}  // namespace morvaleq
