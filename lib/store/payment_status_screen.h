// The payment-status page (route "paymentStatus"): the result of a payment,
// green when it went through, red otherwise, with the payment-inquiry link
// for a payment that was not received, and the way on to the account page.
#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include "lib/store/route_arguments.h"

namespace morvaleq {

class PaymentStatusScreen : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool successful READ successful CONSTANT)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString message READ message NOTIFY changed)
  Q_PROPERTY(QString description READ description NOTIFY changed)
  Q_PROPERTY(QString accountLabel READ accountLabel NOTIFY changed)
  // Only for a payment that did not go through, once its link proved openable.
  Q_PROPERTY(bool inquiryVisible READ inquiryVisible NOTIFY changed)
  Q_PROPERTY(QString inquiryLabel READ inquiryLabel NOTIFY changed)

 public:
  explicit PaymentStatusScreen(PaymentStatusFields fields, QObject* parent = nullptr);

  bool successful() const { return fields_.success; }
  QString status() const { return fields_.status; }
  QString title() const;
  QString message() const;
  QString description() const;
  QString accountLabel() const;
  bool inquiryVisible() const { return !fields_.success && linkOpenable_; }
  QString inquiryLabel() const;

  // The top bar's close button: home, the history replaced.
  Q_INVOKABLE void close();
  Q_INVOKABLE void openAccount();
  Q_INVOKABLE void openInquiry();

 signals:
  void changed();

 private:
  QCoro::Task<void> awaitLinkCheck();
  QString statusText(const char* part) const;

  PaymentStatusFields fields_;
  bool linkOpenable_ = false;
};

// Puts PaymentStatusScreen on the route "paymentStatus".
void registerPaymentStatusScreen();

}  // namespace morvaleq
