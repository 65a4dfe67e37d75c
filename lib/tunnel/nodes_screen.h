// The node list page: the regions of the node service's lists with their
// nodes, and a tap that selects a node and returns. The region tests, tabs
// and flags of the full page come later; this page only lets a node be chosen.
#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <memory>
#include <optional>

#include "lib/server/node.h"

namespace morvaleq {

class NodeService;
struct ScreenContext;

class NodesScreen : public QObject {
  Q_OBJECT
  // Each region as {"type", "region", "name", "nodes": [{"name", "index", "selected"}]}.
  Q_PROPERTY(QVariantList regions READ regions NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)

 public:
  // `type`: the node type to list; all types when none.
  NodesScreen(ScreenContext* context, std::optional<QString> type);

  QVariantList regions() const;
  bool busy() const { return busy_; }
  // Selects the node at `index` of the region's enabled nodes, then closes
  // the page when the selection took.
  Q_INVOKABLE void choose(const QString& type, const QString& region, int index);

 signals:
  void changed();

 private:
  static QCoro::Task<void> selectAndClose(QPointer<NodesScreen> screen, std::shared_ptr<NodeService> service,
                                         QString type, QString region, Node node);

  ScreenContext* context_;
  std::optional<QString> type_;
  bool busy_ = false;
};

void registerNodesScreen();

}  // namespace morvaleq
