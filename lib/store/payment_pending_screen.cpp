/*
 * Waits for one order to be paid. A one-second timer updates the remaining time and at intervals
 * polls the order service. The page ends in one of three ways: with the success status once the
 * newest enabled order is the awaited one, with the status page and the inquiry link once the
 * deadline has passed, or with a pop when it was opened without an oid. Each way cancels the timer
 * first, and the inactive timer tells a late poll to do nothing. The other methods turn the fields
 * into texts for the page.
 */
#include "lib/store/payment_pending_screen.h"

#include <QUrl>

#include "lib/account/user_service.h"
#include "lib/core/analytics_service.h"
#include "lib/core/app_config.h"
#include "lib/core/localizer.h"
#include "lib/store/store_pages.h"
#include "lib/store/store_service.h"
#include "lib/ui/navigation.h"
#include "lib/ui/page_notice.h"
#include "lib/ui/screens.h"
#include "platform/core/async.h"
#include "platform/engine/engine.h"
#include "platform/plugins/clipboard.h"

namespace morvaleq {

namespace {

constexpr qint64 kTickMs = 1000;
constexpr qint64 kPollSeconds = 3;
constexpr qint64 kPollSecondsWithExpiry = 5;
constexpr qint64 kMillionths = 1'000'000;

QString twoDigits(qint64 value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

}  // namespace

PaymentPendingScreen::PaymentPendingScreen(PaymentPendingFields fields, QObject* parent)
    : QObject(parent), fields_(std::move(fields)) {
  remainingMs_ = fields_.deadlineMs - clockService().nowMs();
  const std::optional<QString> template_ = appConfig().remoteValue(QStringLiteral("payment_inquiry_link"));
  if (template_) inquiryLink_ = fillTemplate(*template_, {{QStringLiteral("oid"), fields_.oid}});
  startPaymentPollTimer();
  spawn(checkInquiryLink());
  // Queued, so that it runs from the event loop after construction, when the page can be popped;
  // Qt drops the call if the object is destroyed before.
  QMetaObject::invokeMethod(this, &PaymentPendingScreen::afterFirstFrame, Qt::QueuedConnection);
}

PaymentPendingScreen::~PaymentPendingScreen() = default;

void PaymentPendingScreen::startPaymentPollTimer() {
  pollTimer_.cancel();
  pollTimer_ = Timer::periodic(kTickMs, this, [this] { onPaymentPollTick(); });
}

void PaymentPendingScreen::afterFirstFrame() {
  // An empty oid must never reach the polling: firstEnabledOid() is also empty when there are no
  // enabled orders, and the two would match as a paid order.
  if (!fields_.oid.isEmpty()) return;
  // Nothing to wait for: the page goes before it ever polls.
  pollTimer_.cancel();
  ScreenContext* context = storePages::rootContext();
  if (context && context->mounted && context->router && context->router->canPop()) context->router->pop();
}

QCoro::Task<void> PaymentPendingScreen::checkInquiryLink() {
  if (inquiryLink_.isEmpty()) co_return;
  QPointer<PaymentPendingScreen> self(this);
  const bool openable = co_await canOpenLink(inquiryLink_, true);
  if (!self) co_return;
  inquiryOpenable_ = openable;
  emit changed();
}

void PaymentPendingScreen::onPaymentPollTick() {
  const qint64 now = clockService().nowMs();
  if (now > fields_.deadlineMs) {
    pollTimer_.cancel();
    QPointer<PaymentPendingScreen> self(this);
    OpenRouteOptions options;
    options.params = QVariantMap{{QStringLiteral("link"), inquiryLink_}};
    options.replaceCurrent = true;
    openRoute(QString::fromLatin1(storeRoutes::kPaymentStatus), storePages::rootContext(), options);
    logEventIfRegistered(QStringLiteral("payment_not_receive"), {});
    return;
  }
  // Taken from the clock at each tick instead of counted down, so late ticks don't add up to a
  // wrong countdown.
  remainingMs_ = fields_.deadlineMs - now;
  qint64 period = kPollSeconds;
  if (hasCountdown()) {
    emit changed();
    period = kPollSecondsWithExpiry;
  }
  // Polls when the whole seconds left are a multiple of the period: with a period of 3, 12,400 ms
  // left is 12 and polls, 11,400 ms is 11 and doesn't. Spawned, so the tick doesn't wait for the
  // reply.
  if ((remainingMs_ / 1000) % period == 0) spawn(poll());
}

QCoro::Task<void> PaymentPendingScreen::poll() {
  ScreenContext* context = storePages::rootContext();
  // The user is read at the first poll and kept, so later polls go on with the same token even if
  // the current user changes.
  if (!userFixed_) {
    userFixed_ = true;
    if (context && context->userService) pollUser_ = context->userService->currentUser();
  }
  const std::shared_ptr<OrderService> orders = context ? context->orderService : nullptr;
  if (!orders) co_return;
  QPointer<PaymentPendingScreen> self(this);
  const std::optional<QString> token = pollUser_ ? std::optional<QString>(pollUser_->token) : std::nullopt;
  // Made before the co_await: GCC 12 destroys temporaries of a co_await's expression twice.
  QCoro::Task<void> fetch = orders->fetchOrders(token);
  co_await std::move(fetch);
  if (self) self->onOrdersPolled();
}

void PaymentPendingScreen::onOrdersPolled() {
  if (!pollTimer_.isActive()) return;  // the page already ended
  ScreenContext* context = storePages::rootContext();
  const std::shared_ptr<OrderService> orders = context ? context->orderService : nullptr;
  const QString newest = orders ? orders->firstEnabledOid() : QString();
  // Only the newest enabled order is compared, so an older paid order doesn't end the wait.
  if (newest != fields_.oid) return;
  // Cancelled before the route opens, so that another poll still under way stops at the timer test
  // above.
  pollTimer_.cancel();
  if (context->userService) spawn(context->userService->refreshUserStatus({}));
  OpenRouteOptions options;
  options.params = QVariantMap{{QStringLiteral("status"), QStringLiteral("success")}};
  options.replaceCurrent = true;
  openRoute(QString::fromLatin1(storeRoutes::kPaymentStatus), context, options);
  logEventIfRegistered(QStringLiteral("payment_success"), {});
}

// Method "card" with "pending_title" gives "payment_card_pending_title".
QString PaymentPendingScreen::methodKey(const char* rest) const {
  return QStringLiteral("payment_") + fields_.method + QLatin1Char('_') + QLatin1String(rest);
}

QString PaymentPendingScreen::title() const {
  if (fields_.showQr)
    return storePages::translatedFirst({methodKey("qr_code_title"), QStringLiteral("payment_qr_code_title")});
  return storePages::translatedFirst({methodKey("pending_title"), QStringLiteral("payment_pending_title")});
}

QVariantMap PaymentPendingScreen::block(const char* part, bool leftAlignable) const {
  // Unlike title(), a block has no general text to fall back on: a method without its own text
  // gets an empty one.
  const QString text = storePages::translated(methodKey(part), QString());
  const bool html = looksLikeHtml(text);
  return {{QStringLiteral("text"), text},
          {QStringLiteral("html"), html},
          {QStringLiteral("leftAligned"), leftAlignable && !html && storePages::hasNumberedLines(text)}};
}

QVariantMap PaymentPendingScreen::alert() const { return block("inst_alert"); }
QVariantMap PaymentPendingScreen::headnote() const { return block("inst_headnote"); }
QVariantMap PaymentPendingScreen::description() const { return block("inst_desc"); }
QVariantMap PaymentPendingScreen::footnote() const { return block("inst_footnote"); }

// The rest is padded to six digits before its trailing zeros go, and one digit stays: 1,050,000
// gives "1.05" and 5,000,000 gives "5.0". Zero or less gives the empty text.
QString PaymentPendingScreen::usdtAmountOf(qint64 millionths) {
  if (millionths <= 0) return QString();
  QString fraction = QStringLiteral("%1").arg(millionths % kMillionths, 6, 10, QLatin1Char('0'));
  while (fraction.size() > 1 && fraction.endsWith(QLatin1Char('0'))) fraction.chop(1);
  return QString::number(millionths / kMillionths) + QLatin1Char('.') + fraction;
}

QString PaymentPendingScreen::amountText() const { return usdtAmountOf(fields_.amount); }

QString PaymentPendingScreen::pendingText() const {
  return storePages::translated(QStringLiteral("payment_pending"));
}

// 3,725,900 ms are 3,725 whole seconds and give "1:02:05"; hours aren't padded. A time that has
// run out shows "0:00:00".
QString PaymentPendingScreen::countdownOf(qint64 remainingMs) {
  const qint64 seconds = remainingMs > 0 ? remainingMs / 1000 : 0;
  return QString::number(seconds / 3600) + QLatin1Char(':') + twoDigits(seconds % 3600 / 60) +
         QLatin1Char(':') + twoDigits(seconds % 60);
}

QString PaymentPendingScreen::countdownText() const { return countdownOf(remainingMs_); }

QString PaymentPendingScreen::countdownUnit() const {
  return storePages::translated(QStringLiteral("time_format_hms_unit"), QStringLiteral("HH:MM:SS"));
}

QString PaymentPendingScreen::inquiryLabel() const {
  return storePages::translated(QStringLiteral("payment_inquiry_button"));
}

void PaymentPendingScreen::copyPayUrl() {
  const QString url = fields_.payUrl;
  // The lambda captures nothing and takes the address as a parameter: parameters are copied into
  // the coroutine's frame, while captures would be lost with the lambda object when this method
  // returns.
  auto copy = [](QString url) -> QCoro::Task<void> {
    auto* engine = engine::Engine::instance();
    if (!engine) co_return;
    const std::shared_ptr<plugins::ClipboardPlugin> clipboard =
        engine->plugins().get<plugins::ClipboardPlugin>();
    QCoro::Task<void> copying = clipboard->setText(url);
    co_await std::move(copying);
    showPageNotice(storePages::translated(QStringLiteral("clipboard_copied"), std::nullopt,
                                          {{QStringLiteral("text"), url}}));
  };
  spawn(copy(url));
}

void PaymentPendingScreen::openInquiry() {
  // Does nothing until checkInquiryLink() has found that the link can be opened.
  if (!inquiryOpenable_) return;
  LinkOptions options;
  options.filled = true;
  options.type = QStringLiteral("launch_url_payment_inquiry");
  spawn(openLink(inquiryLink_, options));
}

void registerPaymentPendingScreen() {
  registerStateScreen(
      QString::fromLatin1(storeRoutes::kPaymentPending),
      QUrl(QStringLiteral("qrc:/lib/store/PaymentPendingScreen.qml")),
      [](const RouteArguments& arguments) -> std::unique_ptr<QObject> {
        // The pointer form of any_cast gives null instead of throwing when the route carries no
        // such fields; the page then starts with default ones, and afterFirstFrame() closes it if
        // their oid is empty.
        const auto* fields = std::any_cast<PaymentPendingFields>(&arguments.fields);
        return std::make_unique<PaymentPendingScreen>(fields ? *fields : PaymentPendingFields{});
      });
}

}  // namespace morvaleq
