// The server nodes that the user may connect to, grouped by node type and
// region, the regions' names and weights, and the user's selected node. The
// lists come from the server under the fetch cache and are replaced whole by
// each fetch; the selection survives restarts in encrypted storage and is
// kept consistent with every new list: a node that is gone or answers badly
// gives way to a silent test of its region.
//
// The root view makes one and provides it to the screens (provideNodeService);
// QML binds to `revision` and the selection properties, C++ reads the lists.
#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <optional>
#include <vector>

#include "lib/core/json_values.h"
#include "lib/core/ordered_map.h"
#include "lib/server/node.h"
#include "lib/tunnel/region_tests.h"
#include "platform/core/async.h"

namespace morvaleq {

class ApiClient;
class TunnelController;
struct ScreenContext;

// Region -> its nodes, both in the server's order.
using RegionNodes = OrderedMap<QList<Node>>;
// Node type -> region -> nodes.
using NodeLists = OrderedMap<RegionNodes>;

struct NodeSelection {
  std::optional<QString> type;    // the node type ("free", "regular", "vip", ...)
  std::optional<QString> region;  // the region text
  std::optional<Node> selected;

  bool operator==(const NodeSelection&) const = default;
};

// The stored form: {"type", "region", "selected": the node's stored form}.
ordered_json selectionToJson(const NodeSelection& selection);
// Nothing unless `stored` is a map whose "selected" is a map.
std::optional<NodeSelection> selectionFromJson(const ordered_json& stored);

struct RefreshNodeListOptions {
  // Fetch when the last fetch is older than this; none: whenever due.
  std::optional<qint64> maxAgeMs;
  // Clear the selection when the new lists hold no node of its type.
  bool clearIfMissing = false;
  // Ignore the server's modification time.
  bool force = false;
};

struct LoadRegionNamesOptions {
  std::optional<QString> language;  // default: the current language
  bool force = false;               // fetch even without a newer server time
};

class NodeService : public QObject {
  Q_OBJECT
  Q_PROPERTY(int revision READ revision NOTIFY changed)
  Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY changed)
  Q_PROPERTY(QString selectedType READ selectedType NOTIFY changed)
  Q_PROPERTY(QString selectedRegion READ selectedRegion NOTIFY changed)
  // The selected node's stored form; empty without a selection.
  Q_PROPERTY(QVariantMap selectedNode READ selectedNodeMap NOTIFY changed)
  Q_PROPERTY(bool testing READ testing NOTIFY changed)
  Q_PROPERTY(bool silentTesting READ silentTesting NOTIFY changed)
  Q_PROPERTY(QString aliasFlagAsset READ aliasFlagAsset NOTIFY changed)

 public:
  // Takes ApiClient and TunnelController from the service locator and starts
  // restoring the stored selection.
  explicit NodeService(QObject* parent = nullptr);
  ~NodeService() override;

  int revision() const { return revision_; }
  // The node lists of the last fetch as received: node type -> list of node maps.
  const ordered_json& rawNodeLists() const { return *rawNodeLists_; }
  const NodeLists& enabledNodes() const { return enabledNodes_; }
  // Nodes whose "disable" is the boolean true.
  const NodeLists& disabledNodes() const { return disabledNodes_; }
  // Language -> region -> display name.
  const QHash<QString, QHash<QString, QString>>& regionNames() const { return regionNames_; }
  // Region -> weight, which orders the regions.
  const QHash<QString, qint64>& regionWeights() const { return regionWeights_; }
  const QSet<QString>& knownRegions() const { return knownRegions_; }
  // Region codes whose flag image the app's assets lack.
  const QSet<QString>& failedFlags() const { return failedFlags_; }
  // A flag picture of the code failed to load; notifies when that is new.
  void addFailedFlag(const QString& code);
  const std::optional<NodeSelection>& selection() const { return selection_; }
  std::optional<Node> selectedNode() const;
  bool hasSelection() const { return selection_.has_value(); }
  QString selectedType() const;
  QString selectedRegion() const;
  QVariantMap selectedNodeMap() const;

  // A region test with its dialog runs / a silent one runs.
  bool testing() const { return testing_; }
  void setTesting(bool testing);
  bool silentTesting() const { return silentTesting_; }
  void setSilentTesting(bool testing);

  // The brand's flag image; the fallback image until it is resolved.
  QString aliasFlagAsset() const { return aliasFlagAsset_; }
  // Completes once the brand's flag image is resolved.
  QCoro::Task<QString> aliasFlagAssetResolved() const { return aliasFlagResolved_.future(); }

  // Reads the stored selection and reconciles it with the lists. Failures are ignored.
  QCoro::Task<void> restoreSelection();
  // Sets the selection and the analytics parameters "node_name" and
  // "node_type"; neither stores nor notifies.
  void setSelection(std::optional<NodeSelection> selection);
  // Selects, sends the node to the tunnel, stores; false on any failure.
  QCoro::Task<bool> selectNode(QString type, QString region, Node node);
  // Only while a host is ready, so that a start without network keeps the
  // selection: clears it, disconnects, deletes the stored one. Never fails.
  QCoro::Task<void> clearSelection();
  QCoro::Task<void> resetSelection();
  // Same id, host, ip and port; none equals none.
  static bool sameNode(const std::optional<Node>& a, const std::optional<Node>& b);
  // Keeps the selection consistent with the lists: reselects a node whose
  // disabled state changed, clears one that is gone (testing its region
  // silently), and with `test` probes the selected node.
  QCoro::Task<void> reconcileSelection(bool test, bool clearIfMissing = false);
  // Holds the selection aside while a silent test of the region runs and puts
  // it back when the test chose nothing. Returns at once.
  void retestRegionSilently(QString type, QString region, QList<Node> nodes);

  // Fetches the lists when due, rebuilds them, reconciles the selection and
  // starts loading the region names and extras. Never fails.
  QCoro::Task<void> refreshNodeList(RefreshNodeListOptions options = {});
  // A fetched answer: kept as the raw lists and stored, the lists rebuilt
  // from it and the selection reconciled (with a test). True when regions
  // changed; fails as the rebuild does.
  QCoro::Task<bool> takeNodeLists(ordered_json lists, bool clearIfMissing = false);
  // Rebuilds the lists from a node-list answer; true when regions were added
  // or removed since an earlier non-empty set. Throws for an element without
  // a text "region", keeping what was built until then.
  bool rebuildNodeLists(const ordered_json& lists);
  QCoro::Task<void> loadRegionNames(LoadRegionNamesOptions options = {});
  QCoro::Task<void> loadRegionInfo();

  // The region and node tests (region_tests.h).
  QCoro::Task<void> testRegion(QString type, QString region, QList<Node> nodes, ScreenContext* context,
                               bool silent = false);
  QCoro::Task<bool> testNode(Node node, NodeTestResultHandler onResult, bool allowRetry = true,
                             NodeTestFailureHandler onFailed = {});

  void notifyListeners();

 signals:
  void changed();

 private:
  // What a test of the selected node is measured against.
  struct SelectedNodeCheck {
    QString type;
    QString region;
    QList<Node> candidates;   // the region's candidates at the reconcile
    bool ipv6Enable = false;  // the selected node's flag before the test
  };
  QCoro::Task<void> onSelectedNodeTested(Node node, qint64 delayMs, SelectedNodeCheck check);
  QCoro::Task<void> onSelectedNodeFailed(Node node, SelectedNodeCheck check);
  QCoro::Task<void> runSilentRetest(QString type, QString region, QList<Node> nodes, ScreenContext* context);
  // One top-level load of region names: the stored map that it and its
  // nested loads fill, and the languages loaded so far.
  struct RegionNamesRun {
    ordered_json stored;
    QSet<QString> loaded;
  };
  // Fetches the language's names when due; false when not due.
  QCoro::Task<bool> fetchRegionNames(QString language, bool force);
  // Puts the language's names into the stored map, then loads each language
  // whose stored entry names other regions (while a host is ready).
  QCoro::Task<void> mergeRegionNames(QString language, RegionNamesRun* run);
  QCoro::Task<void> resolveAliasFlag();
  // Writes the lists under "nodes" unless newer lists came meanwhile or they
  // equal the lists written last; the previous lists are let go on the worker.
  QCoro::Task<void> storeNodeLists(std::shared_ptr<const ordered_json> lists,
                                   std::shared_ptr<const ordered_json> previous);
  // The candidates of a type: enabled nodes per region, with the disabled
  // ones after them for an administrator.
  RegionNodes candidatesOf(const QString& type) const;
  // The candidate at `index` of the region's candidates, in the lists themselves.
  Node* candidateAt(const QString& type, const QString& region, qsizetype index);

  std::shared_ptr<ApiClient> api_;
  std::shared_ptr<TunnelController> tunnel_;
  int revision_ = 0;
  // Shared with the worker that writes the stored copy; replaced, never changed.
  std::shared_ptr<const ordered_json> rawNodeLists_ =
      std::make_shared<const ordered_json>(ordered_json::object());
  std::shared_ptr<const ordered_json> lastStoredLists_;  // the lists last handed to writeSecure
  NodeLists enabledNodes_;
  NodeLists disabledNodes_;
  QHash<QString, QHash<QString, QString>> regionNames_;
  QHash<QString, qint64> regionWeights_;
  QSet<QString> knownRegions_;
  std::optional<NodeSelection> selection_;
  QSet<QString> failedFlags_;
  bool testing_ = false;
  bool silentTesting_ = false;
  QString aliasFlagAsset_;
  Completer<QString> aliasFlagResolved_;
};

// The node service that the root view provides to its screens; null while
// there is none. The tunnel's selected-node hook reads its selection.
std::shared_ptr<NodeService> providedNodeService();
void provideNodeService(std::shared_ptr<NodeService> service);
// The node service of the screens in `context`; null without one.
std::shared_ptr<NodeService> nodeServiceOf(const ScreenContext& context);

}  // namespace morvaleq
