/*
 * Answers the service's demo endpoints by matching a request to a member function and wrapping the
 * outcome in one of two reply shapes. Ordinary paths go through `route`, which looks the path up
 * in a table chosen by the host's role; commands sent to the dispatch path go through `dispatch`,
 * which looks up "cmd" instead. Handlers work on the demo data owned by the service object and
 * reached through `demo()`, so what one request changes is seen by the next. The reply helpers
 * build dispatch-style bodies or "/api/" bodies, and `endpointRule` picks between them where a
 * refusal can arise on either kind of path.
 */
#include "stand-ins/service/service_endpoints.h"

#include "platform/core/clock.h"
#include "stand-ins/service/service_stand_in.h"

namespace morvaleq::standin {

namespace {

// nlohmann::json stores strings as UTF-8 `std::string`, which is what `toStdString` yields, so
// texts pass through here on their way into a reply.
std::string text(const QString& value) { return value.toStdString(); }

// Dispatch commands share one path, so the command becomes part of the key: "cmd=signin" gives
// "/light/dispatch/v2?cmd=signin". A script can thus refuse one command and leave the others
// working.
QByteArray refusalKey(const RecordedRequest& request) {
  if (request.path == "/light/dispatch/v2")
    return "/light/dispatch/v2?cmd=" + request.queryValue("cmd").toUtf8();
  return request.path;
}

}  // namespace

// Holds a reference, not a copy, so `service` must outlive this object.
ServiceEndpoints::ServiceEndpoints(ServiceStandIn& service) : service_(service) {}

// Returns a reference into the service's data; pointers to accounts and devices found through it
// are for use within the request, as adding or removing entries can move them.
DemoData& ServiceEndpoints::demo() { return service_.data_.demo; }

// Time is read through the clock service, afresh on each call, so two calls in one handler may
// differ by a few milliseconds.
qint64 ServiceEndpoints::now() const { return clockService().nowMs(); }

// The host index is checked first; one out of range gives an empty text instead of an access past
// the hosts.
QString ServiceEndpoints::baseUrlOf(const RecordedRequest& request) const {
  return request.host < service_.hostCount() ? service_.host(request.host).baseUrl() : QString();
}

// The tables sit inside this member because `Route` and the handlers are private. They are static,
// so the returned pointer stays valid after the call; null means that no endpoint matches.
const ServiceEndpoints::Route* ServiceEndpoints::findRoute(const RecordedRequest& request) {
  // First match wins, so the longer of two paths with one beginning comes first.
  static const Route kServiceRoutes[] = {
      {"/api/v3/guest/get", false, "POST", &ServiceEndpoints::guest},
      {"/api/app/user/delete", false, "GET", &ServiceEndpoints::deleteAccount},
      {"/api/app/user/token/delete", false, "GET", &ServiceEndpoints::deleteDeviceToken},
      {"/api/v2/device/register", false, "POST", &ServiceEndpoints::registerDevice},
      {"/api/app/user_plan/switch", false, "GET", &ServiceEndpoints::switchPlan},
      {"/api/app/user/points_history", false, "GET", &ServiceEndpoints::pointsHistory},
      {"/light/email/verifywithapp/v2", false, "GET", &ServiceEndpoints::verificationCode},
      {"/light/email/verifywithappchange/v2", false, "GET", &ServiceEndpoints::verificationCode},
      {"/light/spy/pay/v2", false, "GET", &ServiceEndpoints::webPayment},
      {"/api/v3/pay", false, "POST", &ServiceEndpoints::usdtPayment},
      {"/api/app/pay", false, "POST", &ServiceEndpoints::appPayment},
      {"/api/all/node_region", false, "GET", &ServiceEndpoints::regionNames},
      {"/api/all/node_region/miscellaneous", false, "GET", &ServiceEndpoints::regionInfo},
      {"/api/all/translation", false, "GET", &ServiceEndpoints::translations},
      {"/proxy/web-content/media/", true, "GET", &ServiceEndpoints::picture},
      {"/proxy/web-content/", true, "GET", &ServiceEndpoints::contentFeed},
      {"/stand-in/pay", false, "GET", &ServiceEndpoints::payPage},
      {"/stand-in/refuse-next", false, "POST", &ServiceEndpoints::refuseNextControl},
      {"/stand-in/config", false, "POST", &ServiceEndpoints::configControl},
  };
  static const Route kIpDetails{"/json", false, "GET", &ServiceEndpoints::ipDetails};
  static const Route kPublicIp{"/", false, "GET", &ServiceEndpoints::publicIp};
  static const Route kCountryByIp{"/v1/ip/country/", true, "GET", &ServiceEndpoints::countryByIp};

  // Without `prefix` the whole path must be equal, so "/api/all/node_region" does not swallow
  // "/api/all/node_region/miscellaneous".
  auto matches = [&](const Route& route) {
    return route.prefix ? request.path.startsWith(route.path) : request.path == route.path;
  };
  // The role comes before the path: "/json" is an endpoint on an IpDetails host but matches
  // nothing on a Service host.
  switch (request.role) {
    case HostRole::Service:
      for (const Route& route : kServiceRoutes)
        if (matches(route)) return &route;
      return nullptr;
    case HostRole::IpDetails:
      return matches(kIpDetails) ? &kIpDetails : nullptr;
    case HostRole::PublicIp:
      return matches(kPublicIp) ? &kPublicIp : nullptr;
    case HostRole::CountryByIp:
      return matches(kCountryByIp) ? &kCountryByIp : nullptr;
  }
  return nullptr;
}

// The method is left out of the test, so a known path asked with the wrong method still counts as
// handled and gets its 405 from `route`.
bool ServiceEndpoints::handles(const RecordedRequest& request) const { return findRoute(request) != nullptr; }

HttpReply ServiceEndpoints::route(const RecordedRequest& request) {
  const Route* found = findRoute(request);
  if (!found) return emptyReply(404);
  // HTTP requires a 405 to name the permitted method in "Allow"; each route has exactly one.
  if (request.method != found->method) return HttpReply{405, {}, {}, {{"Allow", found->method}}, {}};
  return (this->*found->handler)(request);
}

// Commands are compared case-sensitively and the handler is called whatever the HTTP method,
// unlike in `route`.
HttpReply ServiceEndpoints::dispatch(const RecordedRequest& request) {
  static const Command kCommands[] = {
      {"status", &ServiceEndpoints::status},        {"catuser", &ServiceEndpoints::checkAccount},
      {"signin", &ServiceEndpoints::signIn},        {"change", &ServiceEndpoints::changePassword},
      {"signup_verify", &ServiceEndpoints::signUp}, {"exchange", &ServiceEndpoints::exchangePoints},
      {"checkin", &ServiceEndpoints::checkIn},      {"accesses", &ServiceEndpoints::accesses},
      {"card", &ServiceEndpoints::redeemCard},      {"price", &ServiceEndpoints::prices},
      {"nodev2", &ServiceEndpoints::nodes},
  };
  const QString command = request.queryValue("cmd");
  for (const Command& entry : kCommands)
    if (command == QLatin1String(entry.name)) return (this->*entry.handler)(request);
  // The account commands consult the script themselves, since they can add account details to the
  // refusal. Asking here covers names outside the table, so a refusal can be scripted for an
  // unlisted command too.
  if (auto refusal = scriptedRefusal(request)) return *refusal;
  return fail(QStringLiteral("invalid cmd"));
}

// "status" is written first and `body` merged over it, so a "status" in `body` would replace "ok".
// `body` must be a JSON object, as `update` throws on other types.
HttpReply ServiceEndpoints::ok(ordered_json body) const {
  ordered_json reply{{"status", "ok"}};
  reply.update(body);
  return service_.jsonReply(std::move(reply));
}

// `extra` is merged last and wins over "status" and "reason"; a caller passing on a whole reply
// has to strip those two keys first, as `scriptedRefusal` does.
HttpReply ServiceEndpoints::fail(const QString& reason, ordered_json extra) const {
  ordered_json reply{{"status", "fail"}, {"reason", text(reason)}};
  reply.update(extra);
  return service_.jsonReply(std::move(reply));
}

HttpReply ServiceEndpoints::data(ordered_json value) const {
  return service_.jsonReply(ordered_json{{"data", std::move(value)}});
}

// The status appears both as the HTTP status and as "code". Without a message the reason serves as
// one: `error(400, "invalid user")` sends "invalid user" in both fields.
HttpReply ServiceEndpoints::error(int status, const QString& reason, const QString& message) const {
  return service_.jsonReply(ordered_json{{"error",
                                          {{"code", status},
                                           {"reason", text(reason)},
                                           {"message", text(message.isEmpty() ? reason : message)}}}},
                            status);
}

// Handlers for dispatch commands and for "/api/" paths share this, so the form follows the
// request's path: a dispatch-style failure, or an error map with HTTP 401.
HttpReply ServiceEndpoints::invalidToken(const RecordedRequest& request) const {
  const QString reason = QStringLiteral("invalid token");
  return endpointRule(request.path).form == ReplyForm::Dispatch ? fail(reason) : error(401, reason);
}

// Gives nothing when no refusal is scripted, and the handler then carries on. Handlers ask before
// they change demo data, so a scripted refusal leaves accounts as they were.
std::optional<HttpReply> ServiceEndpoints::scriptedRefusal(const RecordedRequest& request,
                                                           const ordered_json& context) {
  auto refusal = demo().takeRefusal(refusalKey(request));
  if (!refusal) return std::nullopt;
  if (endpointRule(request.path).form == ReplyForm::Dispatch) {
    // The context may be a complete user reply whose "status" is "ok"; left in, it would overwrite
    // the "fail" and the scripted reason inside `fail`. The script's own `extra` is merged after
    // the erasing, so it may still set either key on purpose.
    ordered_json extra = context;
    extra.erase("status");
    extra.erase("reason");
    extra.update(refusal->extra);
    return fail(refusal->reason, std::move(extra));
  }
  // In this form `context` is not used. The script's `extra` lands inside the "error" map and can
  // replace "code" there, while the HTTP status stays the scripted one.
  ordered_json map{{"code", refusal->status},
                   {"reason", text(refusal->reason)},
                   {"message", text(refusal->message.value_or(refusal->reason))}};
  map.update(refusal->extra);
  return service_.jsonReply(ordered_json{{"error", std::move(map)}}, refusal->status);
}

QString ServiceEndpoints::field(const RecordedRequest& request, const char* name) {
  if (request.method != "POST") return request.queryValue(name);
  const ordered_json body = request.jsonBody();
  // The key is tested before the lookup because `operator[]` on a const JSON object must not be
  // given an absent key. A body that is no object, a missing key and a null all read as an empty
  // text.
  if (!body.is_object() || !body.contains(name) || body[name].is_null()) return {};
  const ordered_json& value = body[name];
  // Strings are returned without quotes and other values as their JSON text, so the number 7
  // becomes "7" and true becomes "true".
  return QString::fromStdString(value.is_string() ? value.get<std::string>() : value.dump());
}

// Callers that pass `device` use it unchecked once an account is returned, so the lookup has to
// set both together.
DemoAccount* ServiceEndpoints::accountOf(const RecordedRequest& request, DemoDevice** device) {
  return demo().accountByToken(field(request, "token"), device);
}

// Lists devices without their token texts. The "id" is the number that sign-in and device removal
// take back as "tid".
ordered_json ServiceEndpoints::deviceTokens(const DemoAccount& account) const {
  ordered_json tokens = ordered_json::array();
  for (const DemoDevice& device : account.devices)
    tokens.push_back({{"id", device.id},
                      {"device", text(device.device)},
                      {"platform", text(device.platform)},
                      {"device_name", text(device.deviceName)},
                      {"device_model", text(device.deviceModel)},
                      {"device_os_version", text(device.deviceOsVersion)},
                      {"last_used", text(serverTimeText(device.lastUsedMs))}});
  return tokens;
}

// A used-up plan turns the status to "fail" with its reason, yet the user details still follow. A
// null `device` leaves "token" as an empty object.
ordered_json ServiceEndpoints::userReply(const DemoAccount& account, const DemoDevice* device,
                                         bool withDevices) const {
  const QString reason = account.usedUpReason(now());
  ordered_json reply{{"status", reason.isEmpty() ? "ok" : "fail"}};
  if (!reason.isEmpty()) reply["reason"] = text(reason);
  reply["token"] = ordered_json::object();
  if (device)
    reply["token"] = {{"id", device->id},
                      {"token", text(device->token)},
                      {"device", text(device->device)},
                      {"platform", text(device->platform)},
                      {"created", text(serverTimeText(device->createdMs))}};
  // May be null; the type then reads "free" and the end time falls back to the account's start, as
  // it does for an order without an end.
  const DemoOrder* current = account.currentOrder();
  ordered_json user{
      {"uid", text(account.uid)},
      {"app", text(account.app)},
      {"oid", text(account.currentOid)},
      {"name", text(account.name)},
      {"roles", text(account.roles)},
      {"score", account.score},
      {"initime", text(serverTimeText(account.initMs))},
      {"endtime", text(serverTimeText(current && current->endMs ? *current->endMs : account.initMs))},
      {"flow_infinite", !account.flowLeft.has_value()},
      {"allflow", account.flowLeft ? qint64(*account.flowLeft) : 0},
      {"access", {{"type", current ? text(current->type) : "free"}, {"oid", text(account.currentOid)}}}};
  reply["user"] = std::move(user);
  if (withDevices) reply["tokens"] = deviceTokens(account);
  return reply;
}

// Several values travel as text: name and amount are JSON serialised into a string, and a time of
// 3600 is sent as "3600". A missing payment time is an empty text, whereas a missing end leaves
// out the "end" key.
ordered_json ServiceEndpoints::accessReply(const DemoOrder& order) const {
  ordered_json access{{"oid", text(order.oid)},
                      {"name", order.name.dump()},
                      {"type", text(order.type)},
                      {"state", order.enabled(now()) ? "enable" : "disable"},
                      {"method", text(order.method)},
                      {"payno", text(order.payNo)},
                      {"paytime", order.payTimeMs ? text(serverTimeText(*order.payTimeMs)) : ""},
                      {"payamount", order.payAmount.dump()},
                      {"time", std::to_string(order.timeSeconds)},
                      {"link", std::to_string(order.link)}};
  if (order.endMs) access["end"] = text(serverTimeText(*order.endMs));
  return access;
}

}  // namespace morvaleq::standin
