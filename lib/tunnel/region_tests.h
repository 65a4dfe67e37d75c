// The region and node tests of the node service: a region test probes every
// node of a region at once and selects one that answered, preferring those
// that answered without a delay; a node test probes one node's status port
// (node_probe.h). The implementation here is the real one; tests of the node
// service install a fake in its place.
#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "lib/server/node.h"
#include "lib/server/user.h"

namespace morvaleq {

class NodeService;
struct ScreenContext;

// The node as the test left it (its `ipv6_enable` as the node reported) and
// the delay it asked for, in milliseconds.
using NodeTestResultHandler = std::function<void(Node node, qint64 delayMs)>;
using NodeTestFailureHandler = std::function<void(std::exception_ptr failure)>;

// What the user's plan allows of a node type.
enum class RegionAccess {
  Allowed,
  VipLocation,   // a "regular" region that the plan does not include (or no user)
  SvipLocation,  // a "vip" region that the plan does not include
};
RegionAccess regionAccess(const QString& nodeType, const std::optional<User>& user);

// The pick timer's period and the closing window, as the tests advance them.
inline constexpr qint64 kPickPeriodMs = 3000;
inline constexpr int kClosingWindowSeconds = 6;

class RegionTests {
 public:
  virtual ~RegionTests() = default;

  // Completes when the test window has closed. `silent`: no dialogs.
  virtual QCoro::Task<void> testRegion(NodeService& service, QString type, QString region, QList<Node> nodes,
                                       ScreenContext* context, bool silent);
  // True when the node answered correctly; `onResult` is called then, and
  // `onFailed` (when given) when it did not.
  virtual QCoro::Task<bool> testNode(NodeService& service, Node node, NodeTestResultHandler onResult,
                                     bool allowRetry, NodeTestFailureHandler onFailed);
};

RegionTests& regionTests();
// nullptr restores the real tests.
void setRegionTests(std::shared_ptr<RegionTests> tests);

}  // namespace morvaleq
