// Account endpoints: status, sign-in and its checks, registration and
// passwords with verification codes, guests, devices, points and check-in.
#include <QRegularExpression>

#include "stand-ins/service/service_endpoints.h"
#include "stand-ins/service/service_stand_in.h"

namespace morvaleq::standin {

namespace {

// The product is computed as `int` before it is widened: 86,400,000 fits, but 25 days written the
// same way would be 2,160,000,000 and overflow.
constexpr qint64 kDayMs = 24 * 3600 * 1000;

std::string text(const QString& value) { return value.toStdString(); }

// Names the kind of account only for the two known types: "email" gives "not found email", while
// an absent or other type gives plain "not found".
QString notFound(const QString& type) {
  return type == QLatin1String("email") || type == QLatin1String("phone")
             ? QStringLiteral("not found ") + type
             : QStringLiteral("not found");
}

bool acceptableName(const QString& name, const QString& type) {
  static const QRegularExpression email(QStringLiteral(R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)"));
  static const QRegularExpression phone(QStringLiteral(R"(^\d{8,15}$)"));
  return (type == QLatin1String("phone") ? phone : email).match(name).hasMatch();
}

// A plan keeps its name as JSON text inside a string. Parsing with exceptions turned off gives a
// discarded value for malformed text, which is no object and so becomes an empty one.
ordered_json planName(const ordered_json& plan) {
  ordered_json name = ordered_json::parse(plan.value("name", "{}"), nullptr, false);
  return name.is_object() ? name : ordered_json::object();
}

// `points` is counted in tenths of the account's score: 500 score for a referral is entered as 50.
// `desc` is JSON text for referrals and redemptions but a plain phrase for check-ins.
ordered_json historyEntry(qint64 atMs, const char* type, const std::string& desc, qint64 points) {
  return ordered_json{
      {"created", text(serverTimeText(atMs))}, {"type", type}, {"desc", desc}, {"points", points}};
}

}  // namespace

HttpReply ServiceEndpoints::status(const RecordedRequest& request) {
  DemoDevice* device = nullptr;
  DemoAccount* account = accountOf(request, &device);
  const bool withDevices = request.queryValue("devices") == QLatin1String("1");
  if (auto refusal =
          scriptedRefusal(request, account ? userReply(*account, device, withDevices) : ordered_json{}))
    return *refusal;
  if (!account) return fail(QStringLiteral("invalid token"));
  // Set before the reply is built, so a device list in the same reply already shows this use. A
  // refused request returns earlier and leaves the time alone.
  device->lastUsedMs = now();
  // The node is recorded only with "used=1"; other status requests keep the last one.
  if (request.queryValue("used") == QLatin1String("1")) device->lastNode = request.queryValue("node");
  return service_.jsonReply(userReply(*account, device, withDevices));
}

// The order matters: script first, then unknown name, then password. An empty result also promises
// that `account` is not null, which both callers rely on when they use it next. A scripted refusal
// for a known name carries its device list.
std::optional<HttpReply> ServiceEndpoints::refuseCredentials(const RecordedRequest& request,
                                                             const DemoAccount* account) {
  if (auto refusal = scriptedRefusal(
          request, account ? ordered_json{{"tokens", deviceTokens(*account)}} : ordered_json::object()))
    return refusal;
  if (!account) return fail(notFound(request.queryValue("type")));
  if (account->password != request.queryValue("password"))
    return fail(QStringLiteral("invalid user or password"));
  return std::nullopt;
}

// Tests whether a sign-in would succeed without adding a device or issuing a token.
HttpReply ServiceEndpoints::checkAccount(const RecordedRequest& request) {
  DemoAccount* account = demo().accountByName(request.queryValue("name"));
  if (auto refusal = refuseCredentials(request, account)) return *refusal;
  const QString deviceId = request.queryValue("device");
  const bool known = std::any_of(account->devices.begin(), account->devices.end(),
                                 [&](const DemoDevice& device) { return device.device == deviceId; });
  // A device already listed does not need a new place. With a limit of 3 and three devices listed,
  // a fourth is refused, and the list sent along lets the client choose the "tid" to give up in
  // `signIn`.
  if (!known && account->devices.size() >= account->deviceLimit())
    return fail(QStringLiteral("invalid link"), {{"tokens", deviceTokens(*account)}});
  return ok();
}

// Signs a device in under one record per device id: a listed device reuses its record, a new one
// gets a fresh record if there is room or if "tid" frees a place.
HttpReply ServiceEndpoints::signIn(const RecordedRequest& request) {
  DemoAccount* account = demo().accountByName(request.queryValue("name"));
  if (auto refusal = refuseCredentials(request, account)) return *refusal;

  const QString deviceId = request.queryValue("device");
  auto own = std::find_if(account->devices.begin(), account->devices.end(),
                          [&](const DemoDevice& device) { return device.device == deviceId; });
  if (own == account->devices.end() && account->devices.size() >= account->deviceLimit()) {
    // The device named by "tid" gives up its place to this one.
    bool known = false;
    const qint64 tid = request.queryValue("tid").toLongLong(&known);
    // A missing or non-numeric "tid" and one that belongs to another account end alike, with the
    // device list to choose from.
    if (!known || !account->deviceById(tid))
      return fail(QStringLiteral("invalid link"), {{"tokens", deviceTokens(*account)}});
    // Removing entries invalidates iterators into the list, so `own` is taken anew afterwards and
    // still means "not listed".
    account->devices.removeIf([&](const DemoDevice& device) { return device.id == tid; });
    own = account->devices.end();
  }
  if (own == account->devices.end()) {
    DemoDevice added;
    added.id = demo().newNumber();
    added.createdMs = now();
    account->devices.append(added);
    // Fetched after the append, which may move the list's storage; an iterator from before could
    // dangle.
    own = account->devices.end() - 1;
  }
  // Each sign-in issues a new token, also for a listed device, whose previous token is
  // overwritten. The id and creation time stay as they were.
  own->token = demo().newToken();
  own->device = deviceId;
  own->platform = request.queryValue("platform");
  own->deviceName = request.queryValue("device_name");
  own->deviceModel = request.queryValue("device_model");
  own->deviceOsVersion = request.queryValue("device_os_version");
  own->lastUsedMs = now();
  // A signed-in reply is "ok" even when the plan is used up; the status says so.
  ordered_json reply = userReply(*account, &*own, false);
  reply["status"] = "ok";
  reply.erase("reason");
  return service_.jsonReply(std::move(reply));
}

// Needs an existing account and the code stored by `verificationCode` under the lower-cased name.
HttpReply ServiceEndpoints::changePassword(const RecordedRequest& request) {
  if (auto refusal = scriptedRefusal(request)) return *refusal;
  const QString name = request.queryValue("name");
  DemoAccount* account = demo().accountByName(name);
  if (!account) return fail(notFound(request.queryValue("type")));
  const QString code = request.queryValue("code");
  // The lookup yields an empty text for a name without a code, which would equal an absent "code"
  // parameter; hence the separate test for empty.
  if (code.isEmpty() || demo().verificationCodes.value(name.toLower()) != code)
    return fail(QStringLiteral("invalid code"));
  // Removing the code makes it good for one change; another needs a new request for a code.
  demo().verificationCodes.remove(name.toLower());
  account->password = request.queryValue("password");
  return ok();
}

// Creates the account but neither adds a device nor returns a token, so the client signs in
// afterwards. All checks come before the first change, and a refused attempt leaves the code
// usable.
HttpReply ServiceEndpoints::signUp(const RecordedRequest& request) {
  if (auto refusal = scriptedRefusal(request)) return *refusal;
  const QString name = request.queryValue("name");
  const QString type = request.queryValue("type");
  if (demo().accountByName(name)) return fail(QStringLiteral("already exsited"));
  const QString invitation = request.queryValue("invitation_code");
  // An invitation code is the uid of an existing account. Leaving it out is fine, but an unknown
  // uid or a guest's refuses the registration.
  DemoAccount* referrer = invitation.isEmpty() ? nullptr : demo().accountByUid(invitation);
  if (!invitation.isEmpty() && (!referrer || referrer->guest))
    return fail(QStringLiteral("not found source"));
  const QString code = request.queryValue("code");
  if (code.isEmpty() || demo().verificationCodes.value(name.toLower()) != code)
    return fail(QStringLiteral("invalid code"));
  // Guests do not count towards the limit. With `maxAccounts` at 10, the tenth member is accepted
  // and the eleventh refused.
  const auto members = std::count_if(demo().accounts.begin(), demo().accounts.end(),
                                     [](const DemoAccount& account) { return !account.guest; });
  if (members >= demo().maxAccounts) return fail(QStringLiteral("over limit users"));

  demo().verificationCodes.remove(name.toLower());
  DemoAccount account;
  account.uid = demo().newId();
  account.name = name;
  account.password = request.queryValue("password");
  account.kind = type;
  account.roles = QStringLiteral("user");
  account.initMs = now();
  // The welcome trial is paid at the moment the account starts, which makes
  // the account count as new.
  DemoOrder trial;
  trial.oid = demo().newId("A");
  trial.name = {{"en", "Welcome trial"}, {"cn", "新用户体验"}};
  trial.type = QStringLiteral("free");
  trial.method = QStringLiteral("signup");
  trial.payNo = demo().newId("P");
  trial.payTimeMs = account.initMs;
  trial.payAmount = {{"rmb", 0}};
  // Three days in seconds, 259,200.
  trial.timeSeconds = 3 * 86400;
  // 5 GiB, or 5,368,709,120 bytes. The leading 5.0 makes the product a `double`; in `int` it would
  // overflow.
  trial.flow = 5.0 * 1024 * 1024 * 1024;
  demo().grant(account, std::move(trial), now());
  // The referrer is credited before the new account is appended, since the append may move the
  // accounts and leave the pointer dangling. The score rises by 500, which the history shows as
  // 50.
  if (referrer) {
    referrer->score += 500;
    referrer->pointsHistory.prepend(
        historyEntry(now(), "referral", ordered_json{{"name", text(name)}}.dump(), 50));
  }
  demo().accounts.append(std::move(account));
  return ok();
}

// Serves two paths with opposite conditions: the registration path wants a name that is still
// free, the other one a name that has an account.
HttpReply ServiceEndpoints::verificationCode(const RecordedRequest& request) {
  if (auto refusal = scriptedRefusal(request)) return *refusal;
  const bool registering = request.path == "/light/email/verifywithapp/v2";
  const QString name = request.queryValue("name");
  const QString type = request.queryValue("type");
  if (!acceptableName(name, type))
    return fail(type == QLatin1String("phone") ? QStringLiteral("invalid phone")
                                               : QStringLiteral("invalid email"));
  const bool exists = demo().accountByName(name) != nullptr;
  if (registering && exists) return fail(QStringLiteral("already exsited"));
  if (!registering && !exists) return fail(notFound(type));
  demo().verificationCodes.insert(name.toLower(), QLatin1String(kDemoVerificationCode));
  return ok();
}

// Finds the guest account of a device or creates it on first contact. Asking again with the same
// device id finds the same account instead of starting another trial.
HttpReply ServiceEndpoints::guest(const RecordedRequest& request) {
  if (auto refusal = scriptedRefusal(request)) return *refusal;
  const QString deviceId = field(request, "device");
  if (deviceId.isEmpty()) return fail(QStringLiteral("invalid device"));
  if (field(request, "security_version").isEmpty() || field(request, "sign").isEmpty())
    return fail(QStringLiteral("invalid sign"));

  DemoAccount* account = demo().guestOfDevice(deviceId);
  if (!account) {
    DemoAccount created;
    created.uid = demo().newId();
    created.guest = true;
    created.guestDevice = deviceId;
    created.roles = QStringLiteral("guest");
    created.initMs = now();
    DemoDevice device;
    device.id = demo().newNumber();
    device.token = demo().newToken();
    device.device = deviceId;
    device.platform = field(request, "platform");
    device.deviceName = field(request, "device_name");
    device.deviceModel = field(request, "device_model");
    device.deviceOsVersion = field(request, "device_os_version");
    // One clock reading serves both fields, so a new device starts with equal creation and
    // last-use times.
    device.createdMs = device.lastUsedMs = now();
    created.devices.append(device);
    DemoOrder trial;
    trial.oid = demo().newId("A");
    trial.name = {{"en", "Guest trial"}, {"cn", "访客体验"}};
    trial.type = QStringLiteral("free");
    trial.method = QStringLiteral("guest");
    trial.payTimeMs = now();
    // The guest trial lasts one hour and, by the next line, allows 1 GiB (1,073,741,824 bytes).
    trial.timeSeconds = 3600;
    trial.flow = 1024.0 * 1024 * 1024;
    demo().grant(created, std::move(trial), now());
    demo().accounts.append(std::move(created));
    // Taken after the append, because `created` has been moved from and the stored entry is the
    // one that later requests will find.
    account = &demo().accounts.back();
  }
  const DemoDevice& device = account->devices.front();
  const DemoOrder* trial = account->currentOrder();
  // Says "free" when there is no current order. The reply stays "ok" even for a guest whose trial
  // has run out; "end" and "flow" tell the client.
  ordered_json access{{"oid", text(account->currentOid)}, {"type", trial ? text(trial->type) : "free"}};
  if (trial && trial->endMs) access["end"] = text(serverTimeText(*trial->endMs));
  // Sent as decimal text with fractions cut off; an account without a recorded allowance gives
  // "0".
  access["flow"] = std::to_string(account->flowLeft ? qint64(*account->flowLeft) : 0);
  return ok({{"guest",
              {{"token",
                {{"token", text(device.token)},
                 {"app", text(account->app)},
                 {"uid", text(account->uid)},
                 {"created", text(serverTimeText(device.createdMs))},
                 {"roles", text(account->roles)}}},
               {"access", access}}}});
}

HttpReply ServiceEndpoints::deleteAccount(const RecordedRequest& request) {
  if (auto refusal = scriptedRefusal(request)) return *refusal;
  DemoAccount* account = accountOf(request);
  if (!account) return invalidToken(request);
  // The uid must belong to the same account as the token, so a token cannot delete another
  // account.
  if (account->uid != request.queryValue("uid")) return error(400, QStringLiteral("invalid user"));
  // Copied because `account` points into the list being edited: entries move during the removal,
  // and reading the uid through the pointer would compare against a different one.
  const QString uid = account->uid;
  demo().accounts.removeIf([&](const DemoAccount& entry) { return entry.uid == uid; });
  return data(ordered_json::object());
}

// Removes one device of the caller's own account and returns what remains of the account,
// including the device list.
HttpReply ServiceEndpoints::deleteDeviceToken(const RecordedRequest& request) {
  if (auto refusal = scriptedRefusal(request)) return *refusal;
  DemoDevice* caller = nullptr;
  DemoAccount* account = accountOf(request, &caller);
  if (!account) return invalidToken(request);
  bool known = false;
  const qint64 tid = request.queryValue("tid").toLongLong(&known);
  // The id is looked up within this account alone, so another account's device counts as not
  // found.
  if (!known || !account->deviceById(tid)) return error(400, QStringLiteral("not found token"));
  // The caller may sign itself out; the reply then has no token of its own.
  const std::optional<DemoDevice> callerCopy =
      caller->id == tid ? std::nullopt : std::optional<DemoDevice>(*caller);
  // From here on `caller` may point at a different record or past the end, because the entries
  // behind the removed one move up. The reply therefore uses the copy made above.
  account->devices.removeIf([&](const DemoDevice& device) { return device.id == tid; });
  return data(userReply(*account, callerCopy ? &*callerCopy : nullptr, true));
}

HttpReply ServiceEndpoints::registerDevice(const RecordedRequest& request) {
  if (auto refusal = scriptedRefusal(request)) return *refusal;
  ordered_json body = request.jsonBody();
  if (!body.is_object()) return error(400, QStringLiteral("invalid body"));
  // The signature belongs to the transfer, not to the device, so it is dropped before the body is
  // stored. Erasing an absent key does nothing.
  body.erase("sign");
  demo().registeredDevices.append(std::move(body));
  return data(ordered_json::object());
}

// Buys a plan with score. The refusals come before the deduction, so a failed exchange costs
// nothing.
HttpReply ServiceEndpoints::exchangePoints(const RecordedRequest& request) {
  if (auto refusal = scriptedRefusal(request)) return *refusal;
  DemoAccount* account = accountOf(request);
  if (!account) return invalidToken(request);
  if (account->guest) return fail(QStringLiteral("not access"));
  const ordered_json* plan = demo().planByPid(request.queryValue("pid"));
  // With a text default, `value` returns a `std::string`, so this compares contents and not
  // addresses. Plans sold for money are reported as not found.
  if (!plan || plan->value("method", "") != "point") return fail(QStringLiteral("not found pid"));
  // The price, like the name, is JSON text inside a string; parsing without exceptions lets the
  // next line test for an object.
  const ordered_json price = ordered_json::parse(plan->value("price", "{}"), nullptr, false);
  const qint64 cost = price.is_object() ? price.value("points", 0) : 0;
  // A score equal to the cost is enough: 1200 against 1200 passes and leaves 0.
  if (account->score < cost) return fail(QStringLiteral("not enough score"));
  account->score -= cost;
  DemoOrder order = demo().orderForPlan(*plan, 1, now());
  // Replaces the amount that came with the plan's order, so the order shows the score spent and no
  // money.
  order.payAmount = {{"rmb", 0}, {"points", cost}};
  const QString oid = demo().grant(*account, std::move(order), now()).oid;
  // The entry is negative and in tenths of the score: a cost of 1200 is recorded as -120.
  account->pointsHistory.prepend(
      historyEntry(now(), "redeem", ordered_json{{"name", planName(*plan)}}.dump(), -cost / 10));
  return ok({{"oid", text(oid)}, {"score", account->score}});
}

HttpReply ServiceEndpoints::checkIn(const RecordedRequest& request) {
  if (auto refusal = scriptedRefusal(request)) return *refusal;
  DemoAccount* account = accountOf(request);
  if (!account) return invalidToken(request);
  if (account->guest) return fail(QStringLiteral("not access"));
  // The wait is 24 hours from the last check-in, not until the next calendar day: after 09:00 the
  // next one succeeds at 09:00 the following day. Exactly 86,400,000 ms is long enough.
  if (account->lastCheckInMs && now() - *account->lastCheckInMs < kDayMs)
    return fail(QStringLiteral("already checkin"));
  account->lastCheckInMs = now();
  // 50 in score corresponds to the 5 points in the history entry and in the reply.
  account->score += 50;
  // Each check-in is recorded as a free order, paid at the moment of the check-in.
  DemoOrder order;
  order.oid = demo().newId("A");
  order.name = {{"en", "Daily check-in"}, {"cn", "每日签到"}};
  order.type = QStringLiteral("free");
  order.method = QStringLiteral("checkin");
  order.payNo = demo().newId("P");
  order.payTimeMs = now();
  order.payAmount = {{"rmb", 0}};
  // Ending at once and with no flow, the order is a mere record. It is appended directly instead
  // of going through `grant`, and `currentOid` is not touched here.
  order.endMs = now();
  order.flow = 0;
  // Copied before the move below, which may leave the order's own text empty.
  const QString oid = order.oid;
  account->orders.append(std::move(order));
  account->pointsHistory.prepend(historyEntry(now(), "adjustment", "Daily check-in", 5));
  return ok({{"oid", text(oid)}, {"score", account->score}, {"points", 5}});
}

HttpReply ServiceEndpoints::switchPlan(const RecordedRequest& request) {
  if (auto refusal = scriptedRefusal(request)) return *refusal;
  DemoDevice* device = nullptr;
  DemoAccount* account = accountOf(request, &device);
  if (!account) return invalidToken(request);
  // The switch happens before the reply is built, so the user details already describe the newly
  // chosen plan. An order id that cannot be switched to gives HTTP 400.
  if (!demo().switchTo(*account, request.queryValue("oid"), now()))
    return error(400, QStringLiteral("not found order"));
  return data(userReply(*account, device, true));
}

// Guests may ask too, unlike for exchange and check-in. Handlers prepend their entries and the
// list is copied in its stored order, so what they add appears newest first.
HttpReply ServiceEndpoints::pointsHistory(const RecordedRequest& request) {
  if (auto refusal = scriptedRefusal(request)) return *refusal;
  DemoAccount* account = accountOf(request);
  if (!account) return invalidToken(request);
  ordered_json entries = ordered_json::array();
  for (const ordered_json& entry : account->pointsHistory) entries.push_back(entry);
  return data({{"points_histories", std::move(entries)}});
}

}  // namespace morvaleq::standin
