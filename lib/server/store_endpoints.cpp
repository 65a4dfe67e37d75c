// The store and order endpoints of ApiClient: orders, vouchers, prices and
// the three ways of creating a payment.
#include "lib/server/api_client.h"
#include "lib/server/api_errors.h"
#include "lib/server/endpoint_replies.h"

namespace morvaleq {

using namespace endpoints;

namespace {

// Passed by redeemCard alone: a card refused with "not found" is reported under
// "redemption_code_invalid".
const ReasonTable kRedeemReasons{{{"not found"}, {"redemption_code_invalid"}}};

// Shared by the three payment calls. Several wordings may lead to one entry: "invalid bill" and
// "not connect redis" both end as "payment_gateway_error".
const ReasonTable kPaymentReasons{
    {{"not found payment", "invalid bill", "invalid input", "not connect redis"}, {"payment_gateway_error"}},
    {{"invalid amount"}, {"payment_invalid_amount"}},
    {{"system busy"}, {"payment_gateway_busy"}},
    {{"not found pid"}, {"plan_not_found"}},
};

// {"token", "method"}, then every field over them.
ordered_json paymentBody(const QString& token, const QString& method, const ordered_json& fields) {
  // The order decides who wins: with method "a" and fields {"method": "b"}, the body carries "b".
  // A caller must not put "token" or "method" into the fields unless it means to replace the
  // argument.
  ordered_json body{{"token", toStd(token)}, {"method", toStd(method)}};
  // Fields that are null or otherwise no object add nothing, and the body keeps its two entries.
  if (fields.is_object())
    for (auto it = fields.begin(); it != fields.end(); ++it) body[it.key()] = it.value();
  return body;
}

}  // namespace

QCoro::Task<ordered_json> ApiClient::fetchAccesses(QString token) {
  RequestTarget target = dispatchTarget("accesses");
  target.addQuery(QStringLiteral("token"), token);
  co_return co_await getStatusReply(this, std::move(target));
}

QCoro::Task<ordered_json> ApiClient::redeemCard(QString code, QString token) {
  // An empty code is refused before a request is built. As this is a coroutine, the caller meets
  // the exception when it awaits the task.
  if (code.isEmpty()) throw PlainError(serverText(QStringLiteral("redemption_code_required")));
  RequestTarget target = dispatchTarget("card");
  target.addQuery(QStringLiteral("cardno"), code).addQuery(QStringLiteral("token"), token);
  co_return co_await getStatusReply(this, std::move(target), &kRedeemReasons);
}

QCoro::Task<ordered_json> ApiClient::fetchPrices(QString method, QString token) {
  RequestTarget target = dispatchTarget("price");
  target.addQuery(QStringLiteral("method"), method).addQuery(QStringLiteral("token"), token);
  co_return co_await getStatusReply(this, std::move(target));
}

QCoro::Task<ordered_json> ApiClient::createWebPayment(std::optional<QString> pid,
                                                      std::optional<QString> currency, QString method,
                                                      QString link, QString token) {
  RequestTarget target(QStringLiteral("/light/spy/pay/v2"));
  // An absent pid or currency is passed on as empty text, exactly like one given empty.
  target.addQuery(QStringLiteral("pid"), pid.value_or(QString()))
      .addQuery(QStringLiteral("currency"), currency.value_or(QString()))
      .addQuery(QStringLiteral("method"), method)
      .addQuery(QStringLiteral("link"), link)
      .addQuery(QStringLiteral("token"), token);
  co_return co_await getStatusReply(this, std::move(target), &kPaymentReasons);
}

QCoro::Task<ordered_json> ApiClient::createPayment(QString token, QString method, ordered_json fields) {
  // The reply is asked for raw because statusReply below judges it with the payment table.
  // createAppPayment sends the same kind of body with default options and sorts out the error
  // itself.
  PostOptions options;
  options.rawReply = true;
  options.signVersion = 3;
  const QString path = QStringLiteral("/api/v3/pay");
  ordered_json reply = co_await sendPostJson(path, paymentBody(token, method, fields), options);
  co_return statusReply(std::move(reply), kPaymentReasons);
}

QCoro::Task<ordered_json> ApiClient::createAppPayment(QString token, QString method, ordered_json fields) {
  const PostOptions options;
  const QString path = QStringLiteral("/api/app/pay");
  ordered_json reply = co_await sendPostJson(path, paymentBody(token, method, fields), options);
  if (reply.is_object() && reply.contains("error")) {
    // A copy, since its message may be replaced before it is thrown.
    ordered_json error = reply["error"];
    // A receipt that never reached the server is no refusal of it.
    if (error.is_object() && error.contains("raw") && LocalError::fromJson(error["raw"])) {
      // This test comes before the lookup in kPaymentReasons, so a local failure keeps its own
      // message and reason and is thrown as a different type, which lets callers tell it from a
      // refusal.
      const ApiException local = apiExceptionFromError(error);
      throw UnansweredRequestError(local.message(), local.reason());
    }
    // The store's refusals name their cause in the message; the reason stays the server's.
    if (const auto message = jsonTextForm(jsonAt(error, "message")); message && error.is_object())
      if (const auto text = reasonText(kPaymentReasons, *message)) error["message"] = toStd(*text);
    // With message "system busy" and reason "x", the exception carries the text for
    // "payment_gateway_busy" and still the reason "x". A message that the table does not know goes
    // out unchanged.
    throw apiExceptionFromError(error);
  }
  // Reached only without an "error" entry, so the caller gets the data of a successful reply.
  co_return replyData(std::move(reply));
}

}  // namespace morvaleq
