// Store and order endpoints: orders, vouchers, prices, the three ways of
// paying, and the stand-in's own pages that complete a payment or script a
// refusal or a configuration value.
#include <QStringList>

#include "stand-ins/service/service_endpoints.h"
#include "stand-ins/service/service_stand_in.h"

namespace morvaleq::standin {

namespace {

std::string text(const QString& value) { return value.toStdString(); }

// Web methods whose payment page is shown as a QR code.
const QStringList kQrCodeMethods{QStringLiteral("alipay"), QStringLiteral("wechat")};
// webPayment lower-cases the requested method before it looks here, so the entries must be in
// lower case. The QR code methods have to appear in this list too, or they are refused before
// their mode is set.
const QStringList kWebMethods{QStringLiteral("alipay"), QStringLiteral("wechat"),
                              QStringLiteral("creditcard"), QStringLiteral("paypal")};
const QStringList kStoreMethods{QStringLiteral("appstore"), QStringLiteral("googleplay")};

constexpr int kWebExpireMinutes = 15;
constexpr int kUsdtExpireMinutes = 30;

// The price is JSON text inside the plan's JSON, so it needs a parse of its own. Exceptions are
// off: broken text gives a discarded value, which is no object, and the caller gets an empty
// object to read defaults from.
ordered_json priceOf(const ordered_json& plan) {
  ordered_json price = ordered_json::parse(plan.value("price", "{}"), nullptr, false);
  return price.is_object() ? price : ordered_json::object();
}

// The device count is stored as text. Anything that is not a number converts to 0 and is raised to
// 1, so pendingPayment can divide by the result.
int linkOf(const ordered_json& plan) {
  return std::max(1, QString::fromStdString(plan.value("link", "1")).toInt());
}

HttpReply htmlPage(int status, const QString& title, const QString& message) {
  // Both texts are escaped because the message can carry an order number taken straight from the
  // query. The two-argument arg() fills both places in one pass, so a "%1" inside the title or
  // message is not replaced again.
  const QString page = QStringLiteral(
                           "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%1</title></head>"
                           "<body><h1>%1</h1><p>%2</p></body></html>")
                           .arg(title.toHtmlEscaped(), message.toHtmlEscaped());
  return HttpReply{status, {}, "text/html; charset=utf-8", {}, page.toUtf8()};
}

}  // namespace

HttpReply ServiceEndpoints::accesses(const RecordedRequest& request) {
  if (auto refusal = scriptedRefusal(request)) return *refusal;
  DemoAccount* account = accountOf(request);
  if (!account) return invalidToken(request);
  // Payments that have fallen due are completed before the orders are read, so their orders can
  // appear in this very reply. The account pointer is held across the call, so completing payments
  // must not move the accounts.
  demo().completeDuePayments(now());
  ordered_json list = ordered_json::array();
  for (const DemoOrder& order : account->orders) list.push_back(accessReply(order));
  return ok({{"accesses", std::move(list)}});
}

HttpReply ServiceEndpoints::redeemCard(const RecordedRequest& request) {
  if (auto refusal = scriptedRefusal(request)) return *refusal;
  DemoAccount* account = accountOf(request);
  if (!account) return invalidToken(request);
  const QString code = request.queryValue("cardno");
  auto voucher = std::find_if(demo().vouchers.begin(), demo().vouchers.end(),
                              [&](const DemoVoucher& entry) { return entry.code == code; });
  if (voucher == demo().vouchers.end()) return fail(QStringLiteral("not found"));
  if (voucher->used) return fail(QStringLiteral("card used"));
  // The plan is looked up before the voucher is marked, so a voucher whose plan is gone stays
  // unused.
  const ordered_json* plan = demo().planByPid(voucher->pid);
  if (!plan) return fail(QStringLiteral("not found"));
  voucher->used = true;
  DemoOrder order = demo().orderForPlan(*plan, linkOf(*plan), now());
  order.method = QStringLiteral("card");
  // The voucher stands for the payment, so the order records an amount of zero and not the plan's
  // price.
  order.payAmount = {{"rmb", 0}};
  const DemoOrder& granted = demo().grant(*account, std::move(order), now());
  // The reply reads the order that grant() returned, because the local one has been moved from.
  // The end time is added only if the granted order has one.
  ordered_json reply{{"oid", text(granted.oid)}, {"type", text(granted.type)}};
  if (granted.endMs) reply["end"] = text(serverTimeText(*granted.endMs));
  return ok(std::move(reply));
}

HttpReply ServiceEndpoints::prices(const RecordedRequest& request) {
  if (auto refusal = scriptedRefusal(request)) return *refusal;
  // The method word names the kind: "point", "buy" (what any other word means), or empty for all.
  const QString kind = request.queryValue("method");
  ordered_json list = ordered_json::array();
  for (const ordered_json& plan : demo().plans) {
    const bool point = plan.value("method", "") == "point";
    // Both sides are compared as "is it point": for "buy" the right side is false, so plans that
    // are not "point" match; for "point" it is true and only those plans match.
    if (kind.isEmpty() || point == (kind == QLatin1String("point"))) list.push_back(plan);
  }
  return ok({{"prices", std::move(list)}});
}

// Shared by webPayment and usdtPayment. It returns a reason on refusal, or nothing once the
// payment is filled in. It neither stores the payment nor sets its expiry: the caller sets
// expireMinutes before the call and appends the payment after success. The checks run before the
// first write, so a refusal leaves the payment as it was.
std::optional<QString> ServiceEndpoints::pendingPayment(const RecordedRequest& request, DemoAccount& account,
                                                        const QString& method, PendingPayment& created) {
  const ordered_json* plan = demo().planByPid(field(request, "pid"));
  if (!plan || plan->value("method", "") == "point") return QStringLiteral("not found pid");
  bool whole = false;
  const QString linkText = field(request, "link");
  const int extra = linkText.isEmpty() ? 0 : linkText.toInt(&whole);
  // The link field counts devices on top of the plan's own. An empty field means 0, while text
  // such as "2.5" or "x" leaves the flag false and is refused. The accepted range is 0 to 100.
  if ((!linkText.isEmpty() && !whole) || extra < 0 || extra > 100) return QStringLiteral("invalid input");
  const ordered_json price = priceOf(*plan);
  const int link = linkOf(*plan);
  const qint64 rmb = price.value("rmb", qint64(0));
  // This also holds for usdt payments: a plan without a positive rmb price cannot be bought with
  // either method.
  if (rmb <= 0) return QStringLiteral("invalid amount");

  created.oid = demo().newId("A");
  created.uid = account.uid;
  created.pid = QString::fromStdString(plan->value("pid", ""));
  created.method = method;
  created.devices = link + extra;
  created.createdMs = now();
  // The price grows in proportion to the devices. Multiplying before dividing keeps the rounding
  // loss small: a price of 100 for 3 devices with 1 extra gives 100 * 4 / 3 = 133, whereas
  // dividing first would give 132.
  created.payAmount = {{"rmb", rmb * created.devices / link}};
  // The usd price is scaled by 10000 and then by devices in the same way: a usd value of 5 for 1
  // device with 1 extra gives 5 * 10000 * 2 / 1 = 100000.
  if (method == QLatin1String("usdt"))
    created.payAmount["usdt"] = price.value("usd", qint64(0)) * 10000 * created.devices / link;
  return std::nullopt;
}

HttpReply ServiceEndpoints::webPayment(const RecordedRequest& request) {
  if (auto refusal = scriptedRefusal(request)) return *refusal;
  DemoAccount* account = accountOf(request);
  if (!account) return invalidToken(request);
  const QString method = request.queryValue("method").toLower();
  if (!kWebMethods.contains(method)) return fail(QStringLiteral("not found payment"));
  PendingPayment created;
  created.expireMinutes = kWebExpireMinutes;
  if (auto reason = pendingPayment(request, *account, method, created)) return fail(*reason);
  // Stored only after the checks have passed, so a refused request leaves no open payment behind.
  demo().payments.append(created);
  // The pay address carries the order number as "oid", the same query value payPage reads to
  // complete the payment. The expiry is sent as text, not as a number.
  ordered_json reply{
      {"oid", text(created.oid)},
      {"payurl", text(baseUrlOf(request) + QStringLiteral("/stand-in/pay?oid=") + created.oid)},
      {"method", text(method)},
      {"expire", std::to_string(created.expireMinutes)}};
  if (kQrCodeMethods.contains(method)) reply["mode"] = "qrcode";
  return ok(std::move(reply));
}

HttpReply ServiceEndpoints::usdtPayment(const RecordedRequest& request) {
  if (auto refusal = scriptedRefusal(request)) return *refusal;
  DemoAccount* account = accountOf(request);
  if (!account) return invalidToken(request);
  const QString method = field(request, "method").toLower();
  if (method != QLatin1String("usdt")) return fail(QStringLiteral("not found payment"));
  PendingPayment created;
  created.expireMinutes = kUsdtExpireMinutes;
  if (auto reason = pendingPayment(request, *account, method, created)) return fail(*reason);
  demo().payments.append(created);
  // Here "payurl" holds the receiving address from the demo data, not a page to open. The amount
  // is the scaled whole number from pendingPayment, sent as text.
  return ok({{"oid", text(created.oid)},
             {"payurl", text(demo().usdtAddress)},
             {"method", "usdt"},
             {"amount", std::to_string(created.payAmount.value("usdt", qint64(0)))},
             {"expire", std::to_string(created.expireMinutes)}});
}

// A store purchase arrives already paid, so the order is granted at once and no pending payment is
// made. Its own refusals go through error() with status 400, not through fail() as in the other
// two ways of paying.
HttpReply ServiceEndpoints::appPayment(const RecordedRequest& request) {
  if (auto refusal = scriptedRefusal(request)) return *refusal;
  DemoAccount* account = accountOf(request);
  if (!account) return invalidToken(request);
  const QString method = field(request, "method").toLower();
  if (!kStoreMethods.contains(method)) return error(400, QStringLiteral("not found payment"));
  const QString receipt = field(request, "verificationData");
  if (receipt.isEmpty())
    return error(400, QStringLiteral("receipt rejected"),
                 QStringLiteral("receipt_verification_error_non_retryable"));
  // A receipt is credited once; the store may deliver its transaction again.
  if (demo().receipts.contains(receipt))
    return data({{"status", "ok"}, {"oid", text(demo().receipts.value(receipt))}});

  const QString mappedPid = field(request, "mappedPid");
  const QString productId = field(request, "pid");
  // The mapped pid is tried first. If it is empty or unknown, the loop below looks for the store's
  // product id in the plans' descriptions.
  const ordered_json* plan = mappedPid.isEmpty() ? nullptr : demo().planByPid(mappedPid);
  for (const ordered_json& candidate : demo().plans) {
    // Ends the search once a plan is known, and skips it altogether if the mapped pid already
    // matched.
    if (plan) break;
    const ordered_json desc = ordered_json::parse(candidate.value("desc", "{}"), nullptr, false);
    if (desc.is_object() && desc.contains("morvaleq") && desc["morvaleq"].is_array())
      for (const ordered_json& id : desc["morvaleq"])
        if (id.is_string() && id.get<std::string>() == text(productId)) plan = &candidate;
  }
  if (!plan || plan->value("method", "") == "point") return error(400, QStringLiteral("not found pid"));
  DemoOrder order = demo().orderForPlan(*plan, linkOf(*plan), now());
  order.method = method;
  order.payAmount = {{"rmb", priceOf(*plan).value("rmb", qint64(0))}};
  const QString oid = demo().grant(*account, std::move(order), now()).oid;
  // The receipt is remembered only after the grant, together with its order number. A repeated
  // delivery then gets the same number without a second order, while a receipt refused for an
  // unknown pid can be sent again.
  demo().receipts.insert(receipt, oid);
  return data({{"status", "ok"}, {"oid", text(oid)}});
}

HttpReply ServiceEndpoints::payPage(const RecordedRequest& request) {
  const QString oid = request.queryValue("oid");
  // No account is asked for: the order number alone selects the payment.
  if (demo().completePayment(oid, now()))
    return htmlPage(200, QStringLiteral("Payment received"),
                    QStringLiteral("Order %1 is paid. You can return to the app.").arg(oid));
  return htmlPage(404, QStringLiteral("No open payment"),
                  QStringLiteral("There is no open payment %1: it is unknown, paid or expired.").arg(oid));
}

HttpReply ServiceEndpoints::refuseNextControl(const RecordedRequest& request) {
  const ordered_json body = request.jsonBody();
  // Reading through value() with a null default lets one type test cover both a missing field and
  // one of the wrong type.
  if (!body.is_object() || !body.value("endpoint", ordered_json()).is_string() ||
      !body.value("reason", ordered_json()).is_string())
    return error(400, QStringLiteral("endpoint and reason are required"));
  ScriptedRefusal refusal;
  refusal.reason = QString::fromStdString(body["reason"].get<std::string>());
  if (body.value("message", ordered_json()).is_string())
    refusal.message = QString::fromStdString(body["message"].get<std::string>());
  // A missing field falls back to the default, and so does one that is not a whole number, such as
  // "3" in quotes or 2.5. With neither field given, the refusal has status 400 and applies once.
  auto integer = [&](const char* key, int fallback) {
    const auto it = body.find(key);
    return it != body.end() && it->is_number_integer() ? it->get<int>() : fallback;
  };
  refusal.status = integer("status", 400);
  refusal.times = integer("times", 1);
  if (body.value("extra", ordered_json()).is_object()) refusal.extra = body["extra"];
  demo().refuseNext(QByteArray::fromStdString(body["endpoint"].get<std::string>()), std::move(refusal));
  return ok();
}

HttpReply ServiceEndpoints::configControl(const RecordedRequest& request) {
  const ordered_json body = request.jsonBody();
  if (!body.is_object() || !body.value("key", ordered_json()).is_string() ||
      !body.value("value", ordered_json()).is_string())
    return error(400, QStringLiteral("key and value are required"));
  ServiceData& data = service_.data_;
  // Indexing by name throws on a JSON value that is neither an object nor null, so anything else
  // is replaced by an empty object first.
  if (!data.remoteConfig.is_object()) data.remoteConfig = ordered_json::object();
  data.remoteConfig[body["key"].get<std::string>()] = body["value"];
  // Renews the config time stamp, which jsonReply sends along as "last_modified"; without it a
  // client comparing stamps would see no change.
  data.touchConfig();
  return ok();
}

}  // namespace morvaleq::standin
