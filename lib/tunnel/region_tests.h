// The region and node tests of the node service: a region test probes every
// node of a region and selects one that answered; a node test probes one
// node's status port. They come with the nodes screens, which install their
// implementation; until then no test runs: a region test ends at once and a
// node test reports neither an answer nor a failure.
#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <exception>
#include <functional>
#include <memory>

#include "lib/server/node.h"

namespace morvaleq {

class NodeService;
struct ScreenContext;

// The node as the test left it (its `ipv6_enable` as the node reported) and
// the delay it asked for, in milliseconds.
using NodeTestResultHandler = std::function<void(Node node, qint64 delayMs)>;
using NodeTestFailureHandler = std::function<void(std::exception_ptr failure)>;

class RegionTests {
 public:
  virtual ~RegionTests() = default;

  // Completes when the test window has closed. `silent`: no dialogs.
  virtual QCoro::Task<void> testRegion(NodeService& service, QString type, QString region, QList<Node> nodes,
                                       ScreenContext* context, bool silent) {
    co_return;
  }
  // True when the node answered correctly; `onResult` is called then, and
  // `onFailed` (when given) when it did not.
  virtual QCoro::Task<bool> testNode(NodeService& service, Node node, NodeTestResultHandler onResult,
                                     bool allowRetry, NodeTestFailureHandler onFailed) {
    co_return false;
  }
};

RegionTests& regionTests();
// nullptr restores the do-nothing tests.
void setRegionTests(std::shared_ptr<RegionTests> tests);

}  // namespace morvaleq
