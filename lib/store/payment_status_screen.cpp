/*
 * Supplies the payment result page with its texts and its ways out: home, the account page or the
 * inquiry link. The texts follow the status in the fields. The constructor starts waiting for the
 * link check that came with those fields, and its result reaches the page through changed(). The
 * route registration at the end builds the screen from the route's arguments.
 */
#include "lib/store/payment_status_screen.h"

#include <QPointer>
#include <QUrl>

#include "lib/store/store_pages.h"
#include "lib/ui/navigation.h"
#include "lib/ui/screens.h"
#include "platform/core/async.h"

namespace morvaleq {

PaymentStatusScreen::PaymentStatusScreen(PaymentStatusFields fields, QObject* parent)
    : QObject(parent), fields_(std::move(fields)) {
  spawn(awaitLinkCheck());
}

QCoro::Task<void> PaymentStatusScreen::awaitLinkCheck() {
  // The screen can be destroyed during the wait. The guard is then null, and the coroutine ends
  // before it touches a member.
  QPointer<PaymentStatusScreen> self(this);
  const bool openable = co_await fields_.linkOpenable.future();
  if (!self) co_return;
  linkOpenable_ = openable;
  emit changed();
}

// Offers two keys in order, the status's own and then the not-received one: status "abc" with part
// "title" gives payment_abc_title, then payment_not_receive_title.
QString PaymentStatusScreen::statusText(const char* part) const {
  const QString rest = QLatin1Char('_') + QLatin1String(part);
  return storePages::translatedFirst(
      {QStringLiteral("payment_") + fields_.status + rest, QStringLiteral("payment_not_receive") + rest});
}

QString PaymentStatusScreen::title() const { return statusText("title"); }
QString PaymentStatusScreen::message() const { return statusText("msg"); }
QString PaymentStatusScreen::description() const { return statusText("desc"); }
QString PaymentStatusScreen::accountLabel() const {
  return storePages::translated(QStringLiteral("account_redirect"));
}
QString PaymentStatusScreen::inquiryLabel() const {
  return storePages::translated(QStringLiteral("payment_inquiry_button"));
}

void PaymentStatusScreen::close() {
  OpenRouteOptions options;
  options.clearStack = true;
  openRoute(QStringLiteral("home"), storePages::rootContext(), options);
}

void PaymentStatusScreen::openAccount() {
  OpenRouteOptions options;
  options.clearStack = true;
  openRoute(QStringLiteral("account"), storePages::rootContext(), options);
}

void PaymentStatusScreen::openInquiry() {
  // A call from QML does nothing for a successful payment or before the link check has come back
  // true.
  if (!inquiryVisible()) return;
  LinkOptions options;
  options.type = QStringLiteral("launch_url_payment_inquiry");
  spawn(openLink(fields_.link, options));
}

void registerPaymentStatusScreen() {
  registerStateScreen(
      QString::fromLatin1(storeRoutes::kPaymentStatus),
      QUrl(QStringLiteral("qrc:/lib/store/PaymentStatusScreen.qml")),
      [](const RouteArguments& arguments) -> std::unique_ptr<QObject> {
        // The pointer form of any_cast yields null instead of throwing when the route carries
        // other arguments or none, so the page still opens with fallback fields.
        const auto* fields = std::any_cast<PaymentStatusFields>(&arguments.fields);
        return std::make_unique<PaymentStatusScreen>(
            fields ? *fields : readPaymentStatusArguments(QString(), std::nullopt, std::nullopt));
      });
}

}  // namespace morvaleq
