// The endpoints of the service's stand-in beyond host tests, configuration,
// failure reports and mirror pages: account, store and order, content,
// region and translation endpoints over the demo data, the public address
// look-ups, and the stand-in's own control paths under "/stand-in/".
#pragma once

#include <optional>

#include "stand-ins/service/demo_data.h"
#include "stand-ins/service/stand_in_host.h"

namespace morvaleq::standin {

class ServiceStandIn;
struct ServiceData;

class ServiceEndpoints {
 public:
  explicit ServiceEndpoints(ServiceStandIn& service);

  // Whether a request to this path (on a host of that role) has an endpoint here.
  bool handles(const RecordedRequest& request) const;
  HttpReply route(const RecordedRequest& request);
  // Every dispatch command but "const".
  HttpReply dispatch(const RecordedRequest& request);
  // The refusal scripted for this request's endpoint (DemoData::refuseNext),
  // in the endpoint's form; `context` goes into a dispatch-form refusal
  // (under the script's `extra`), so that a status refusal still names the user.
  std::optional<HttpReply> scriptedRefusal(const RecordedRequest& request,
                                           const ordered_json& context = ordered_json::object());

 private:
  using Handler = HttpReply (ServiceEndpoints::*)(const RecordedRequest&);
  struct Route {
    const char* path;
    bool prefix;
    const char* method;
    Handler handler;
  };
  struct Command {
    const char* name;
    Handler handler;
  };
  static const Route* findRoute(const RecordedRequest& request);

  DemoData& demo();
  qint64 now() const;
  QString baseUrlOf(const RecordedRequest& request) const;

  // Replies. `ok` and `fail` are the dispatch form, `data` and `error` the
  // "/api/" form; each carries "last_modified" as every default reply does.
  HttpReply ok(ordered_json body = ordered_json::object()) const;
  HttpReply fail(const QString& reason, ordered_json extra = ordered_json::object()) const;
  HttpReply data(ordered_json value) const;
  HttpReply error(int status, const QString& reason, const QString& message = QString()) const;
  HttpReply invalidToken(const RecordedRequest& request) const;

  // Request fields: the query of a GET, the JSON body of a POST.
  static QString field(const RecordedRequest& request, const char* name);
  DemoAccount* accountOf(const RecordedRequest& request, DemoDevice** device = nullptr);

  // What the status, sign-in and plan-switch replies say about an account.
  ordered_json userReply(const DemoAccount& account, const DemoDevice* device, bool withDevices) const;
  ordered_json deviceTokens(const DemoAccount& account) const;
  ordered_json accessReply(const DemoOrder& order) const;

  // Account (service_endpoints_account.cpp).
  HttpReply status(const RecordedRequest& request);
  // A scripted refusal, an unknown account or a wrong password; none when the credentials hold.
  std::optional<HttpReply> refuseCredentials(const RecordedRequest& request, const DemoAccount* account);
  HttpReply checkAccount(const RecordedRequest& request);
  HttpReply signIn(const RecordedRequest& request);
  HttpReply changePassword(const RecordedRequest& request);
  HttpReply signUp(const RecordedRequest& request);
  HttpReply verificationCode(const RecordedRequest& request);
  HttpReply guest(const RecordedRequest& request);
  HttpReply deleteAccount(const RecordedRequest& request);
  HttpReply deleteDeviceToken(const RecordedRequest& request);
  HttpReply registerDevice(const RecordedRequest& request);
  HttpReply exchangePoints(const RecordedRequest& request);
  HttpReply checkIn(const RecordedRequest& request);
  HttpReply switchPlan(const RecordedRequest& request);
  HttpReply pointsHistory(const RecordedRequest& request);

  // Store and orders (service_endpoints_store.cpp).
  HttpReply accesses(const RecordedRequest& request);
  HttpReply redeemCard(const RecordedRequest& request);
  HttpReply prices(const RecordedRequest& request);
  HttpReply webPayment(const RecordedRequest& request);
  HttpReply usdtPayment(const RecordedRequest& request);
  HttpReply appPayment(const RecordedRequest& request);
  HttpReply payPage(const RecordedRequest& request);
  HttpReply refuseNextControl(const RecordedRequest& request);
  // Sets one text value of the configuration's "kv" ({"key", "value"}), as a
  // server switch would change; later configuration replies carry it.
  HttpReply configControl(const RecordedRequest& request);
  std::optional<QString> pendingPayment(const RecordedRequest& request, DemoAccount& account,
                                        const QString& method, PendingPayment& created);

  // Content, regions and look-ups (service_endpoints_content.cpp).
  HttpReply nodes(const RecordedRequest& request);
  HttpReply regionNames(const RecordedRequest& request);
  HttpReply regionInfo(const RecordedRequest& request);
  HttpReply translations(const RecordedRequest& request);
  HttpReply contentFeed(const RecordedRequest& request);
  HttpReply picture(const RecordedRequest& request);
  HttpReply ipDetails(const RecordedRequest& request);
  HttpReply publicIp(const RecordedRequest& request);
  HttpReply countryByIp(const RecordedRequest& request);

  ServiceStandIn& service_;
};

}  // namespace morvaleq::standin
