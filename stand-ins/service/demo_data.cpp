/*
 * Looks up and changes accounts, orders, plans and payments held in memory. Searches are linear
 * and return pointers into the lists, null when nothing matches, so a pointer is good only until
 * its list changes. A paid payment runs from completePayment through orderForPlan, which builds
 * the order, to grant, which starts it, extends the running plan or leaves it waiting for
 * switchTo. An account's currentOid, its flowLeft and the current order's endMs must stay in step,
 * because usedUpReason judges the plan from all three.
 */
#include "stand-ins/service/demo_data.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QStringList>
#include <algorithm>

namespace morvaleq::standin {

namespace {

// Accepts a JSON number or a numeric string, so 30 and "30" both give 30.0. A missing key, another
// type or unparsable text gives 0.
double planNumber(const ordered_json& plan, const char* key) {
  const auto it = plan.find(key);
  if (it == plan.end()) return 0;
  if (it->is_number()) return it->get<double>();
  if (it->is_string()) return QString::fromStdString(it->get<std::string>()).toDouble();
  return 0;
}

}  // namespace

QString serverTimeText(qint64 ms) {
  return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

DemoOrder* DemoAccount::order(const QString& oid) {
  for (DemoOrder& order : orders)
    if (order.oid == oid) return &order;
  return nullptr;
}

const DemoOrder* DemoAccount::currentOrder() const {
  for (const DemoOrder& order : orders)
    if (order.oid == currentOid) return &order;
  return nullptr;
}

// An order with link 0 still admits one device; kFreeDeviceLimit applies only when currentOid
// matches no order.
int DemoAccount::deviceLimit() const {
  const DemoOrder* current = currentOrder();
  return current ? std::max(current->link, 1) : kFreeDeviceLimit;
}

DemoDevice* DemoAccount::deviceByToken(const QString& token) {
  for (DemoDevice& device : devices)
    if (!token.isEmpty() && device.token == token) return &device;
  return nullptr;
}

DemoDevice* DemoAccount::deviceById(qint64 id) {
  for (DemoDevice& device : devices)
    if (device.id == id) return &device;
  return nullptr;
}

QString DemoAccount::usedUpReason(qint64 nowMs) const {
  const DemoOrder* current = currentOrder();
  // An order without endMs counts as out of time here, although enabled() accepts it. The end is
  // exclusive, and time is tested first, so a plan out of both reports "not time".
  if (!current || !current->endMs || *current->endMs <= nowMs) return QStringLiteral("not time");
  if (flowLeft && *flowLeft <= 0) return QStringLiteral("not flow");
  return {};
}

void DemoData::refuseNext(const QByteArray& endpoint, ScriptedRefusal refusal) {
  if (refusal.times > 0) refusals[endpoint].append(std::move(refusal));
}

std::optional<ScriptedRefusal> DemoData::takeRefusal(const QByteArray& endpoint) {
  auto it = refusals.find(endpoint);
  if (it == refusals.end() || it->isEmpty()) return std::nullopt;
  ScriptedRefusal refusal = it->front();
  // The copy above is taken first, so with times = 2 the calls return 2, then 1, and the second
  // removes the entry.
  if (--it->front().times <= 0) it->removeFirst();
  if (it->isEmpty()) refusals.erase(it);
  return refusal;
}

DemoAccount* DemoData::accountByName(const QString& name) {
  if (name.isEmpty()) return nullptr;
  for (DemoAccount& account : accounts)
    if (!account.guest && account.name.compare(name, Qt::CaseInsensitive) == 0) return &account;
  return nullptr;
}

DemoAccount* DemoData::accountByUid(const QString& uid) {
  for (DemoAccount& account : accounts)
    if (account.uid == uid) return &account;
  return nullptr;
}

DemoAccount* DemoData::accountByToken(const QString& token, DemoDevice** device) {
  for (DemoAccount& account : accounts) {
    // `device` is written only on a match; otherwise the caller's pointer keeps its old value.
    if (DemoDevice* found = account.deviceByToken(token)) {
      if (device) *device = found;
      return &account;
    }
  }
  return nullptr;
}

DemoAccount* DemoData::guestOfDevice(const QString& device) {
  for (DemoAccount& account : accounts)
    if (account.guest && account.guestDevice == device) return &account;
  return nullptr;
}

const ordered_json* DemoData::planByPid(const QString& pid) const {
  for (const ordered_json& plan : plans)
    if (plan.value("pid", "") == pid.toStdString()) return &plan;
  return nullptr;
}

PendingPayment* DemoData::payment(const QString& oid) {
  for (PendingPayment& payment : payments)
    if (payment.oid == oid) return &payment;
  return nullptr;
}

QString DemoData::newId(const char* prefix) { return QLatin1String(prefix) + QString::number(newNumber()); }

QString DemoData::newToken() {
  QByteArray bytes(16, Qt::Uninitialized);
  // Four 32-bit values fill exactly the 16 bytes, giving 32 hex digits; the two sizes must change
  // together.
  QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), 4);
  return QString::fromLatin1(bytes.toHex());
}

DemoOrder DemoData::orderForPlan(const ordered_json& plan, int devices, qint64 nowMs) {
  DemoOrder order;
  order.oid = newId("A");
  const std::string name = plan.value("name", "{}");
  // The name is JSON text inside a string. Parsing without exceptions turns bad text into a
  // non-object, and the raw text then serves for both languages.
  order.name = ordered_json::parse(name, nullptr, false);
  if (!order.name.is_object()) order.name = {{"en", name}, {"cn", name}};
  order.type = QString::fromStdString(plan.value("type", "regular"));
  order.method = QString::fromStdString(plan.value("method", "buy"));
  order.payNo = newId("P");
  order.payTimeMs = nowMs;
  // Plan time is in minutes: 1440 becomes 86400 seconds. Fractions of a minute are cut off before
  // multiplying.
  order.timeSeconds = qint64(planNumber(plan, "time")) * 60;
  order.link = std::max(devices, 1);
  order.flow = planNumber(plan, "flow");
  return order;
}

DemoOrder& DemoData::grant(DemoAccount& account, DemoOrder order, qint64 nowMs) {
  // Points into account.orders, so every use of it has to come before the append below, which may
  // move the elements.
  DemoOrder* running = account.order(account.currentOid);
  const bool isRunning = running && running->endMs && *running->endMs > nowMs;
  const QString oid = order.oid;
  // With a different, non-free plan running, this block is skipped and the order is stored with
  // endMs as it came, unset from orderForPlan.
  if (!isRunning || running->type == QLatin1String("free") || running->type == order.type) {
    qint64 start = nowMs;
    std::optional<double> flow = order.flow < 0 ? std::nullopt : std::optional<double>(order.flow);
    if (isRunning && running->type == order.type) {
      // The new order takes over what is left of the running one.
      start = *running->endMs;
      // With 10 days and 5 GB left, a 30-day, 20 GB order ends in 40 days with 25 GB. The max
      // keeps an overdrawn balance from reducing the new grant.
      if (flow && account.flowLeft) *flow += std::max(0.0, *account.flowLeft);
      // Closes the old order, so that its remaining time, already carried into `start`, cannot be
      // used again through switchTo.
      running->endMs = nowMs;
    }
    order.endMs = start + order.timeSeconds * 1000;
    account.currentOid = oid;
    account.flowLeft = flow;
  }
  account.orders.append(std::move(order));
  return account.orders.back();
}

bool DemoData::switchTo(DemoAccount& account, const QString& oid, qint64 nowMs) {
  DemoOrder* order = account.order(oid);
  if (!order || !order->enabled(nowMs)) return false;
  // Leaves before flowLeft is set, so choosing the active order again does not refill its traffic.
  if (account.currentOid == oid) return true;
  // Only a first activation sets the end; an order started earlier keeps its endMs, and its time
  // runs on while another is active.
  if (!order->endMs) order->endMs = nowMs + order->timeSeconds * 1000;
  account.currentOid = oid;
  account.flowLeft = order->flow < 0 ? std::nullopt : std::optional<double>(order->flow);
  return true;
}

bool DemoData::completePayment(const QString& oid, qint64 nowMs) {
  PendingPayment* pending = payment(oid);
  // The last millisecond still counts: with 30 minutes, payment is accepted up to and including
  // createdMs + 1,800,000.
  if (!pending || pending->paid || nowMs > pending->createdMs + qint64(pending->expireMinutes) * 60000)
    return false;
  DemoAccount* account = accountByUid(pending->uid);
  const ordered_json* plan = planByPid(pending->pid);
  if (!account || !plan) return false;
  // Set only once account and plan are found, so a failed lookup leaves the payment open.
  pending->paid = true;
  DemoOrder order = orderForPlan(*plan, pending->devices, nowMs);
  // Replaces the generated id, so the order can be found under the id the payment was created
  // with.
  order.oid = pending->oid;
  order.method = pending->method;
  order.payAmount = pending->payAmount;
  grant(*account, std::move(order), nowMs);
  return true;
}

void DemoData::completeDuePayments(qint64 nowMs) {
  if (!payAfterMs) return;
  QStringList due;
  for (const PendingPayment& pending : payments)
    if (!pending.paid && pending.createdMs + *payAfterMs <= nowMs) due << pending.oid;
  // An expired payment is refused by completePayment and stays unpaid, so later calls try it again
  // without effect.
  for (const QString& oid : due) completePayment(oid, nowMs);
}

}  // namespace morvaleq::standin
