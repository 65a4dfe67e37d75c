// The list of regions and nodes of one node type, one per tab of the nodes
// screen: regions in the server's weight order, grouped by country, with flags
// and the server's region names; administrators also see every node. A tap
// starts the region test. It keeps no lists of its own: every build reads the
// node service afresh.
#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <memory>

#include "lib/server/node.h"

namespace morvaleq {

class Localizer;
class NodeService;
class UserService;
struct ScreenContext;

// Negative when region a comes before b: regions without a weight after every
// weighted one, equal weights by their lower-case names, else the smaller weight first.
int compareRegions(const QString& a, const QString& b, const QHash<QString, qint64>& weights);
// The text before the first "_", in lower case; regions with one key form a group.
QString countryKeyOf(const QString& region);
// The server's name of the region, else of its country key, else the local
// translation of either, else the region itself.
QString regionDisplayName(const Localizer& localizer, const QHash<QString, QHash<QString, QString>>& regionNames,
                          const QString& region);
// The server's name of the country key, else its local translation, else the key.
QString groupDisplayName(const Localizer& localizer, const QHash<QString, QHash<QString, QString>>& regionNames,
                         const QString& countryKey);
// The node's name, else its id, else its ip; " (provider)" when it has a
// provider; " (disabled)" when it is switched off.
QString nodeRowLabel(const Node& node);
// Whether the free tab shows "free_signup" nodes: for a new user who has
// some (an administrator also counts disabled ones).
bool useSignupNodes(const UserService* users, const NodeService& nodes);

class NodeTree : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString type READ type CONSTANT)
  // Each row a map with "kind": "region" (a region row), "group" (an
  // expandable row with "children"), "node" (a node row) or "divider"; rows
  // carry "region", "label", "flag", "selected", and nodes "index" and "disabled".
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)

 public:
  NodeTree(ScreenContext* context, QString type, QObject* parent = nullptr);

  QString type() const { return type_; }
  QVariantList rows() const;

  // The region row: a test of the region's enabled nodes.
  Q_INVOKABLE void tapRegion(const QString& region);
  // A node row (its index among the region's enabled then disabled nodes): a test of that node.
  Q_INVOKABLE void tapNode(const QString& region, int index);
  // A flag picture that did not load: later builds ask for the brand's flag.
  Q_INVOKABLE void flagFailed(const QString& region);

 signals:
  void changed();

 private:
  std::shared_ptr<NodeService> service() const;
  void startTest(const QString& region, QList<Node> nodes);

  ScreenContext* context_;
  QString type_;
};

}  // namespace morvaleq
