// The store screen's checkout: from its button through the payment-method
// dialog and the payment's creation to the payment-pending page.
#include <QUrl>

#include "lib/account/user_service.h"
#include "lib/core/analytics_service.h"
#include "lib/server/auth_errors.h"
#include "lib/store/payment_method_sheet.h"
#include "lib/store/plan_prices.h"
#include "lib/store/store_pages.h"
#include "lib/store/store_screen.h"
#include "lib/store/store_service.h"
#include "lib/ui/dialog_service.h"
#include "lib/ui/dialogs.h"
#include "lib/ui/error_dialog.h"
#include "lib/ui/navigation.h"
#include "platform/core/async.h"
#include "platform/core/json_variant.h"

namespace morvaleq {

namespace {

constexpr qsizetype kLinkFormLength = 10;

QString linkLabel(qint64 count) { return QStringLiteral("link-") + QString::number(count); }

}  // namespace

// Shortens a payment link to what the events record: scheme, host and an unusual port, without
// path or query. Port 8443 is appended, while 80 and 443 are left out whatever the scheme. A link
// without scheme or host is cut to its first ten characters.
QString StoreScreen::paymentLinkForm(const QString& link) {
  const QUrl url(link, QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) return link.left(kLinkFormLength);
  QString form = url.scheme() + QStringLiteral("://") + url.host();
  const int port = url.port();
  if (port > 0 && port != 80 && port != 443) form += QLatin1Char(':') + QString::number(port);
  return form;
}

void StoreScreen::startCheckout() {
  if (!selectedPlan_) return;
  QPointer<StoreScreen> self(this);
  // The pointer is a parameter, not a capture: a coroutine's parameters are copied into its frame,
  // whereas captures live in the lambda object, which is gone once startCheckout returns.
  auto choose = [](QPointer<StoreScreen> self) -> QCoro::Task<void> {
    const QVariant result = co_await showDialog(buildPaymentMethodSheet(), {}, storePages::rootContext());
    if (self) co_await self->onPaymentMethodChosen(result);
  };
  spawn(choose(self));

  // The event does not wait for the dialog, so it is sent even when the user then picks no method.
  const Plan& plan = *selectedPlan_;
  CheckoutItem item;
  item.itemCategory = plan.type;
  // The category holds the plan's own count, the variant below the chosen one: a plan with link 3
  // bought for 5 devices gives "link-3" and "link-5".
  item.itemCategory2 = linkLabel(plan.link);
  item.itemId = plan.pid;
  item.itemName = planLocalizedName(plan);
  item.itemVariant = linkLabel(deviceCount_);
  item.price = planPrice(plan);
  const double value = priceForDevices(plan, deviceCount_);
  sendIfRegistered(
      [item, value](AnalyticsService& analytics) { return analytics.logBeginCheckout({item}, value); });
}

QCoro::Task<void> StoreScreen::onPaymentMethodChosen(QVariant result) {
  // A dialog closed without a method yields no string, and then neither a payment nor an event
  // follows.
  if (result.typeId() != QMetaType::QString) co_return;
  spawn(checkoutWithMethod(result.toString()));
  logEventIfRegistered(QStringLiteral("payment_selected"), {});
}

QCoro::Task<void> StoreScreen::checkoutWithMethod(QString method) {
  ScreenContext* context = storePages::rootContext();
  const bool signedIn = context && context->userService && context->userService->isSignedIn();
  if (!signedIn) {
    co_await showAppDialog(context);
    co_return;
  }
  if (checkoutRunning_ || !selectedPlan_ || !store_) co_return;
  checkoutRunning_ = true;
  redraw();
  progress_ = std::make_unique<ProgressDialog>(context);

  // Everything needed is copied into params before the wait, because onCheckoutReply resets
  // selectedPlan_ while the payment is still being awaited.
  const Plan& plan = *selectedPlan_;
  // Just the devices beyond the plan's own are sent: 5 chosen with link 3 gives "2", and 3 or
  // fewer give "0". It goes as text because the service refuses a number.
  const qint64 extra = deviceCount_ > plan.link ? deviceCount_ - plan.link : 0;
  const ordered_json params{
      {"pid", toStd(plan.pid.value_or(QString()))}, {"currency", nullptr}, {"link", std::to_string(extra)}};
  QPointer<StoreScreen> self(this);
  // Shared by both callbacks and this coroutine, so it stays valid even if the page is destroyed
  // before the answer.
  auto answered = std::make_shared<bool>(false);
  StoreService::ErrorCallback onError = [self, answered](std::exception_ptr error) {
    *answered = true;
    if (self) self->onCheckoutError(error);
  };
  StoreService::ReplyCallback onReply = [self, answered, method](const ordered_json& reply) {
    *answered = true;
    if (self) self->onCheckoutReply(reply, method);
  };
  // Built outside the co_await: GCC 12 destroys the callbacks' temporaries there twice.
  QCoro::Task<void> payment =
      store_->checkout(context, std::move(onError), method, params, std::move(onReply));
  co_await std::move(payment);
  // A payment that another screen's checkout kept from starting, or a refusal
  // that signed the user out, calls neither callback: the page must not stay busy.
  if (self && !*answered) self->endCheckout();
}

void StoreScreen::endCheckout() {
  checkoutRunning_ = false;
  if (progress_) progress_->close();
  progress_.reset();
  redraw();
}

void StoreScreen::onCheckoutError(std::exception_ptr error) {
  onCheckoutFailed(errorMessage(error).value_or(QString()));
}

std::shared_ptr<PopupDialog> StoreScreen::buildCheckoutFailedDialog(const QString& message) {
  return buildErrorDialog(message, storePages::translated(QStringLiteral("checkout_failed")));
}

void StoreScreen::onCheckoutFailed(const QString& message) {
  // Ends the busy state first, so the progress dialog is closed before the error dialog is shown.
  endCheckout();
  spawn(showDialog(buildCheckoutFailedDialog(message), {}, storePages::rootContext()));
}

void StoreScreen::onCheckoutReply(ordered_json reply, const QString& method) {
  // Dropped before endCheckout, whose redraw then already shows the page without a selection.
  selectedPlan_.reset();
  endCheckout();
  // A reply without a payment link ends here, with the page usable again and no pending page
  // opened.
  if (jsonAt(reply, "payurl").is_null()) return;
  if (jsonAt(reply, "method").is_null()) reply["method"] = toStd(method);
  const QString link = jsonText(reply, "payurl");
  // Compared in lower case, so "QRCode" matches too. A QR link is logged but not opened; it
  // travels to the pending page inside the reply.
  const bool qr = jsonText(reply, "mode").toLower() == QLatin1String("qrcode");
  const QString form = paymentLinkForm(link);
  if (qr) {
    logEventIfRegistered(QStringLiteral("payment_link"), {{QStringLiteral("url"), form}});
  } else {
    LinkOptions options;
    options.type = QStringLiteral("launch_url_payment_link");
    options.eventParams = {{QStringLiteral("url"), form}};
    spawn(openLink(link, options));
  }
  OpenRouteOptions route;
  route.params =
      QVariantMap{{QStringLiteral("payment"), jsonToVariant(reply)}, {QStringLiteral("qrcode"), qr}};
  openRoute(QString::fromLatin1(storeRoutes::kPaymentPending), storePages::rootContext(), route);
}

}  // namespace morvaleq
