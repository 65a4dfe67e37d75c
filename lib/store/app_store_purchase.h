// App Store purchases in a store-channel build: the handling of the store's
// purchase updates (the receipt of a completed purchase goes to the server
// through the store service's checkout, and the store transaction is
// finished once the server credited it or refused it for good), the
// purchase progress dialog, and the outcome dialogs.
//
// A receipt submission that never reached the server (no connection, a
// time-out, an unreadable reply) is no refusal: the transaction stays open
// for the store to deliver again, and that delivery is not counted, so that
// a paid purchase is never finished uncredited because the network was down.
// Only the server's own refusals count toward finishing it.
#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <exception>
#include <memory>

#include "platform/plugins/in_app_purchase.h"

namespace morvaleq {

class ProgressDialog;

inline constexpr const char* kReceiptRetryable = "receipt_verification_error_retryable";
inline constexpr const char* kReceiptNonRetryable = "receipt_verification_error_non_retryable";
// From this many counted deliveries on, a refused receipt finishes its transaction.
inline constexpr qint64 kReceiptAttemptsBeforeFinish = 3;

// What a failed receipt submission shows and whether it finishes the transaction.
struct ReceiptFailure {
  QString title;
  QString message;
  bool finish = false;
};

// `message`: the error's text message (empty without one); `answered`: the
// server refused it (false when the request never had its answer);
// `attempt`: the deliveries counted, this one included; `storeName`: the
// store's display name.
ReceiptFailure receiptFailureOf(const QString& message, bool answered, qint64 attempt, const QString& storeName);

// The purchase state of the app, shared by the plan view and the listener.
class AppStorePurchases {
 public:
  static AppStorePurchases& instance();

  // Updates of the latest list that still await completion by the app.
  int openPurchaseCount() const { return openPurchaseCount_; }
  bool purchaseDialogShown() const;
  // No list of updates and no receipt's outcome is being handled.
  bool settled() const { return running_ == 0; }

  // One list of updates, each handled to its end (its checkout and store
  // completion) before the next. `home`: the page whose dialogs these are,
  // while it is shown.
  QCoro::Task<void> handlePurchaseUpdates(QList<plugins::PurchaseDetails> updates, QPointer<QObject> home);

  void showPurchaseProgress();
  void closePurchaseProgress();
  // Back to the start (tests, sign-out of the process).
  void reset();

 private:
  QCoro::Task<void> handleUpdate(plugins::PurchaseDetails update, QPointer<QObject> home);
  QCoro::Task<void> submitReceipt(plugins::PurchaseDetails update, QString key, QPointer<QObject> home);
  QCoro::Task<void> onReceiptAccepted(plugins::PurchaseDetails update, QString key, QPointer<QObject> home);
  QCoro::Task<void> onReceiptSubmitFailed(plugins::PurchaseDetails update, QString key, std::exception_ptr error,
                                          QPointer<QObject> home);
  // Completes the purchase with the store and forgets its transaction.
  QCoro::Task<void> finish(plugins::PurchaseDetails update, QString key);

  // Counts one piece of purchase work while it runs.
  struct Running {
    explicit Running(int& count) : count_(count) { ++count_; }
    ~Running() { --count_; }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    int& count_;
  };

  int openPurchaseCount_ = 0;
  int running_ = 0;
  std::unique_ptr<ProgressDialog> progress_;
};

// The store's plug-in of the root view's store service; null without one.
std::shared_ptr<plugins::InAppPurchasePlugin> appStore();

}  // namespace morvaleq
