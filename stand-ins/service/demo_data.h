// The stand-in's demo data: accounts with their devices and orders, plans,
// vouchers, node lists, regions, translations and content feeds, held in
// memory and changed by the calls the app makes. Tests read and change it
// directly (ServiceStandIn::data().demo).
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace morvaleq::standin {

using ordered_json = nlohmann::ordered_json;

// The code every verification-code request issues (stand-in data).
inline constexpr char kDemoVerificationCode[] = "123456";
// What an account may hold when no order says otherwise.
inline constexpr int kFreeDeviceLimit = 2;

// One device signed in to an account: one login token.
struct DemoDevice {
  qint64 id = 0;     // the token id ("tid") that unbinding names
  QString token;     // the login token the device sends
  QString device;    // the device id of the common query
  QString platform;  // "macos", "ios", "android", "windows"
  QString deviceName;
  QString deviceModel;
  QString deviceOsVersion;
  qint64 createdMs = 0;
  qint64 lastUsedMs = 0;
  QString lastNode;  // the node of the last status request with "used"
};

// One order (access grant). Its plan runs from activation for `timeSeconds`.
struct DemoOrder {
  QString oid;
  ordered_json name = ordered_json::object();  // names by language: "en", "cn"
  QString type;                                // plan kind: "free", "regular", "vip"
  QString method;                              // how it was bought: a payment method, "point", "card"...
  QString payNo;
  std::optional<qint64> payTimeMs;
  ordered_json payAmount = ordered_json::object();  // amounts by currency, hundredths ("rmb")
  qint64 timeSeconds = 0;
  std::optional<qint64> endMs;  // none: granted but not started yet
  int link = 1;                 // devices the order allows
  double flow = -1;             // bytes it grants; negative: unlimited

  // "enable" while it has time to give (running or not started), else "disable".
  bool enabled(qint64 nowMs) const { return !endMs || *endMs > nowMs; }
};

struct DemoAccount {
  QString uid;
  QString app = QStringLiteral("morvaleq");
  QString name;  // e-mail address or phone number ("86" and the digits); empty for a guest
  QString password;
  QString kind;   // "email", "phone"; empty for a guest
  QString roles;  // as the server writes them: "user", "admin,user", "guest"
  bool guest = false;
  QString guestDevice;  // the device a guest account belongs to
  qint64 score = 0;     // points × 10
  qint64 initMs = 0;
  QString currentOid;              // the order whose plan is active
  std::optional<double> flowLeft;  // bytes left; none: unlimited
  QList<DemoDevice> devices;
  QList<DemoOrder> orders;
  QList<ordered_json> pointsHistory;  // as the points history sends them
  std::optional<qint64> lastCheckInMs;

  DemoOrder* order(const QString& oid);
  const DemoOrder* currentOrder() const;
  int deviceLimit() const;
  DemoDevice* deviceByToken(const QString& token);
  DemoDevice* deviceById(qint64 id);
  // "not time" or "not flow" when the plan is used up, else empty.
  QString usedUpReason(qint64 nowMs) const;
};

struct DemoVoucher {
  QString code;
  QString pid;  // the plan it grants
  bool used = false;
};

// A payment created by the web checkout or the USDT endpoint, waiting to be paid.
struct PendingPayment {
  QString oid;
  QString uid;
  QString pid;
  QString method;
  int devices = 1;  // the plan's devices plus the extra ones paid for
  ordered_json payAmount = ordered_json::object();
  qint64 createdMs = 0;
  int expireMinutes = 30;
  bool paid = false;
};

// A refusal that an endpoint gives instead of its normal answer, `times` times.
// Dispatch-form endpoints answer HTTP 200 {"status":"fail","reason":...} with
// `extra` merged in; "/api/" endpoints answer `status` with {"error": {"code",
// "reason", "message"}} and `extra` merged into the error map.
struct ScriptedRefusal {
  ScriptedRefusal() = default;
  explicit ScriptedRefusal(QString reason, std::optional<QString> message = std::nullopt, int status = 400)
      : reason(std::move(reason)), message(std::move(message)), status(status) {}

  QString reason;
  std::optional<QString> message;  // "/api/" form: the error's "message"; the reason when none
  int status = 400;                // "/api/" form only
  ordered_json extra = ordered_json::object();
  int times = 1;
};

struct DemoData {
  QList<DemoAccount> accounts;
  ordered_json plans = ordered_json::array();          // plan maps, as "price" sends them
  ordered_json nodes = ordered_json::object();         // node type → list of node maps
  ordered_json regionNames = ordered_json::object();   // language → region → display name
  ordered_json regionInfo = ordered_json::object();    // region → extras ("weight"...)
  ordered_json translations = ordered_json::object();  // language → key → text
  // Content feeds: language segment of the path ("en", "zh-hans") → kind
  // ("ads", "top-sites", "faq") → list of items. Another segment answers 404.
  ordered_json feeds = ordered_json::object();
  QList<DemoVoucher> vouchers;
  QList<PendingPayment> payments;
  QMap<QString, QString> verificationCodes;  // account name → code issued for it
  QList<ordered_json> registeredDevices;     // bodies of the device registrations
  QMap<QString, QString> receipts;           // store receipt → order it paid for
  // When set, an open web or USDT payment counts as paid this long after its
  // creation, as if the user had paid outside (checked when orders are asked for).
  // A start that fills the demo data afresh keeps it.
  std::optional<qint64> payAfterMs;
  int maxAccounts = 1000;                    // sign-ups beyond it: "over limit users"
  QString publicAddress = QStringLiteral("203.0.113.7");
  QString usdtAddress = QStringLiteral("TQmvqStandInDemoWalletAddr0000001");
  qint64 nextId = 20000;
  // Endpoint ("/light/dispatch/v2?cmd=signin", "/api/app/user_plan/switch",
  // any other path) → refusals still to give, in order.
  QMap<QByteArray, QList<ScriptedRefusal>> refusals;

  // The next reply of `endpoint` is this refusal (for `times` replies).
  void refuseNext(const QByteArray& endpoint, ScriptedRefusal refusal);
  std::optional<ScriptedRefusal> takeRefusal(const QByteArray& endpoint);

  DemoAccount* accountByName(const QString& name);
  DemoAccount* accountByUid(const QString& uid);
  DemoAccount* accountByToken(const QString& token, DemoDevice** device = nullptr);
  DemoAccount* guestOfDevice(const QString& device);
  const ordered_json* planByPid(const QString& pid) const;
  PendingPayment* payment(const QString& oid);

  qint64 newNumber() { return ++nextId; }
  QString newId(const char* prefix = "");
  QString newToken();
  // Adds the order to the account. It becomes the active plan (starting now)
  // when the account has no running plan or only a free one, or extends the
  // running plan when it is of the same kind; otherwise it waits for a switch.
  DemoOrder& grant(DemoAccount& account, DemoOrder order, qint64 nowMs);
  // The order of a plan map (as "price" sends it) for `devices` devices.
  DemoOrder orderForPlan(const ordered_json& plan, int devices, qint64 nowMs);
  // Makes an order the active plan, starting it when it has not started.
  bool switchTo(DemoAccount& account, const QString& oid, qint64 nowMs);
  // Marks a pending payment paid and grants its plan; false when it is
  // unknown, already paid or expired.
  bool completePayment(const QString& oid, qint64 nowMs);
  // Pays the open payments that `payAfterMs` makes due.
  void completeDuePayments(qint64 nowMs);
};

// The demo data as the stand-in starts with it; times are relative to `nowMs`.
DemoData makeDemoData(qint64 nowMs);

// Remote-configuration values that the pages over the demo data need (the
// store, check-in, guest, share and refer pages, the notice bar's link),
// added to the configuration reply's "kv".
ordered_json demoServiceConfig();

// "yyyy-MM-dd HH:mm:ss" in UTC: the server's date form (no zone means UTC).
QString serverTimeText(qint64 ms);

// The names of the demo pictures that the content feeds refer to
// ("/media/<name>.png"), and their PNG bytes (empty for another name).
QByteArray demoPicture(const QByteArray& name);

}  // namespace morvaleq::standin
