/*
 * Keeps the selected node and the enabled and disabled node lists, and signals listeners when they
 * change. A refresh fetches the lists when due, rebuilds them by type and region, checks the
 * selection against them and then starts loading the region names and weights. That check may
 * clear the selection, select it again or start a test of the node, whose handlers can lead to a
 * silent test of the whole region. Most coroutines hold a QPointer to the service and look at it
 * after a wait before touching members, since the service can be gone by then.
 */
#include "lib/tunnel/node_service.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <utility>

#include "lib/account/user_service.h"
#include "lib/core/analytics_service.h"
#include "lib/core/app_assets.h"
#include "lib/core/app_values.h"
#include "lib/core/brand_assets.h"
#include "lib/core/encrypted_storage.h"
#include "lib/core/localizer.h"
#include "lib/core/log.h"
#include "lib/core/service_locator.h"
#include "lib/server/api_client.h"
#include "lib/server/api_errors.h"
#include "lib/server/host_discovery.h"
#include "lib/server/node_storage_keys.h"
#include "lib/server/record_fields.h"
#include "lib/tunnel/tunnel_controller.h"
#include "lib/tunnel/tunnel_hooks.h"
#include "lib/ui/root_navigator.h"
#include "platform/core/json_variant.h"

namespace morvaleq {

namespace {

const QString kNodeListKey = QStringLiteral("node_list");
const QString kRegionNamesKey = QStringLiteral("node_regions");
const QString kRegionInfoSuffix = QStringLiteral("_misc");
const QString kAliasFlagTemplate = QStringLiteral("assets/images/alias/{{source}}/flag.png");

bool hostsReady() { return HostDiscovery::instance().hostsReady(); }

QString storageKey(const char* key) { return QString::fromLatin1(key); }

// The user of the root view's screens, as the node lists are asked for.
struct ListUser {
  QString token;
  QString type;
};

// Without a root view both fields stay empty. For an admin the type gets a suffix, so "x" is asked
// for as "x-admin".
ListUser listUser(ScreenContext* context) {
  ListUser user;
  if (!context) return user;
  if (const std::optional<User> current = tunnelHooks().currentUser(*context)) user.token = current->token;
  if (const auto& service = context->userService) {
    user.type = service->userTypeOf();
    if (service->isAdmin()) user.type += QStringLiteral("-admin");
  }
  return user;
}

// No root view counts as no admin, so candidatesOf then leaves the disabled nodes out.
bool rootUserIsAdmin() {
  ScreenContext* context = rootNavigatorKey().currentContext();
  return context && context->userService && context->userService->isAdmin();
}

// A set, so that mergeRegionNames can compare the regions of two languages whatever order they
// were stored in.
QSet<QString> keySet(const ordered_json& map) {
  QSet<QString> keys;
  for (auto it = map.begin(); it != map.end(); ++it) keys.insert(fromStd(it.key()));
  return keys;
}

ordered_json namesToJson(const QHash<QString, QString>& names) {
  ordered_json json = ordered_json::object();
  for (auto it = names.cbegin(); it != names.cend(); ++it) json[toStd(it.key())] = toStd(it.value());
  return json;
}

// The one slot behind the three functions at the end of the namespace. As a local static it is
// built at first use and does not depend on the start order of other globals.
std::shared_ptr<NodeService>& provided() {
  static std::shared_ptr<NodeService> service;
  return service;
}

}  // namespace

// A selection without a node is written with a null "selected", which selectionFromJson reads back
// as no selection at all, even when type and region are there.
ordered_json selectionToJson(const NodeSelection& selection) {
  ordered_json json = ordered_json::object();
  json["type"] = textToJson(selection.type);
  json["region"] = textToJson(selection.region);
  json["selected"] = selection.selected ? nodeToJson(*selection.selected) : ordered_json();
  return json;
}

std::optional<NodeSelection> selectionFromJson(const ordered_json& stored) {
  const ordered_json& selected = jsonAt(stored, "selected");
  if (!selected.is_object()) return std::nullopt;
  NodeSelection selection;
  selection.type = jsonTextForm(jsonAt(stored, "type"));
  selection.region = jsonTextForm(jsonAt(stored, "region"));
  selection.selected = nodeFromJson(selected);
  return selection;
}

// The flag shows the fallback image until resolveAliasFlag has a path. Both tasks start in the
// body, after the API client and the tunnel are set.
NodeService::NodeService(QObject* parent)
    : QObject(parent),
      api_(serviceLocator().get<ApiClient>()),
      tunnel_(serviceLocator().get<TunnelController>()),
      aliasFlagAsset_(kFallbackBrandImage) {
  spawn(resolveAliasFlag());
  spawn(restoreSelection());
}

NodeService::~NodeService() = default;

QCoro::Task<void> NodeService::resolveAliasFlag() {
  QPointer<NodeService> self(this);
  const QString path = co_await resolveBrandAsset(kAliasFlagTemplate);
  if (!self) co_return;
  // The path is stored before the completer fires, so code that resumes on it already finds the
  // new asset.
  aliasFlagAsset_ = path;
  aliasFlagResolved_.complete(path);
  notifyListeners();
}

std::optional<Node> NodeService::selectedNode() const {
  return selection_ ? selection_->selected : std::nullopt;
}

// An empty text stands both for no selection and for a selection without a type.
QString NodeService::selectedType() const {
  return selection_ ? selection_->type.value_or(QString()) : QString();
}

QString NodeService::selectedRegion() const {
  return selection_ ? selection_->region.value_or(QString()) : QString();
}

QVariantMap NodeService::selectedNodeMap() const {
  const std::optional<Node> node = selectedNode();
  return node ? jsonToVariant(nodeToJson(*node)).toMap() : QVariantMap();
}

void NodeService::setTesting(bool testing) {
  if (testing_ == testing) return;
  testing_ = testing;
  notifyListeners();
}

void NodeService::setSilentTesting(bool testing) {
  if (silentTesting_ == testing) return;
  silentTesting_ = testing;
  notifyListeners();
}

void NodeService::addFailedFlag(const QString& code) {
  if (code.isEmpty() || failedFlags_.contains(code)) return;
  failedFlags_.insert(code);
  notifyListeners();
}

// The revision goes up before the signal, so a slot that reads it sees the new number.
void NodeService::notifyListeners() {
  ++revision_;
  emit changed();
}

// ------------------------------------------------------------------ selection

QCoro::Task<void> NodeService::restoreSelection() {
  QPointer<NodeService> self(this);
  try {
    const std::optional<ordered_json> stored = co_await readSecureJson(storageKey(kStoredSelectionKey));
    if (!self || !stored) co_return;
    std::optional<NodeSelection> selection = selectionFromJson(*stored);
    if (!selection) co_return;
    // Set directly and not through selectNode: what was just read needs no writing back, and the
    // tunnel is not asked to apply it here.
    setSelection(std::move(selection));
    co_await reconcileSelection(true);
    if (self) notifyListeners();
  } catch (...) {
    writeLog(QStringLiteral("Stored node selection not restored: ") +
             describeException(std::current_exception()));
  }
}

// Changes only the memory and the analytics parameters. Storing, the tunnel and notifyListeners
// are left to the callers, which lets runSilentRetest drop the selection for a while without a
// signal.
void NodeService::setSelection(std::optional<NodeSelection> selection) {
  selection_ = std::move(selection);
  const std::optional<Node> node = selectedNode();
  const QVariant name = node && node->name ? QVariant(*node->name) : QVariant();
  const QVariant type = node && node->type ? QVariant(*node->type) : QVariant();
  sendIfRegistered([name, type](AnalyticsService& analytics) {
    return analytics.setDefaultParameters(
        {{QStringLiteral("node_name"), name}, {QStringLiteral("node_type"), type}});
  });
}

// The order matters: the selection is in place before the tunnel applies it, and it is stored only
// after applyNode has finished, so a failure there leaves the stored selection as it was. False
// means a failure or that the service went away during the wait.
QCoro::Task<bool> NodeService::selectNode(QString type, QString region, Node node) {
  QPointer<NodeService> self(this);
  try {
    setSelection(NodeSelection{type, region, std::move(node)});
    // The local copy keeps the controller alive through the wait even when the service and its
    // member are destroyed meanwhile.
    const std::shared_ptr<TunnelController> tunnel = tunnel_;
    co_await tunnel->applyNode();
    if (!self) co_return false;
    // Read again after the wait, because the selection may have changed. What is stored is the
    // current one, or nothing when it was cleared meanwhile.
    const std::optional<QString> stored =
        selection_ ? std::optional(dumpJson(selectionToJson(*selection_))) : std::nullopt;
    spawn(writeSecure(storageKey(kStoredSelectionKey), stored));
    notifyListeners();
    co_return true;
  } catch (...) {
    writeLog(QStringLiteral("Node not selected: ") + describeException(std::current_exception()));
  }
  co_return false;
}

// Does nothing until the hosts are ready, so callers cannot count on an empty selection
// afterwards. Disconnect and storage write are started without waiting; as nothing in here
// suspends, no check of the service's life is needed.
QCoro::Task<void> NodeService::clearSelection() {
  if (!hostsReady()) co_return;
  try {
    setSelection(std::nullopt);
    spawn(tunnel_->disconnect());
    spawn(writeSecure(storageKey(kStoredSelectionKey), std::nullopt));
    notifyListeners();
  } catch (...) {
    writeLog(QStringLiteral("Node selection not cleared: ") + describeException(std::current_exception()));
  }
}

QCoro::Task<void> NodeService::resetSelection() { co_await clearSelection(); }

// Identity is id, host, ip and port. Other fields such as `disable` or `ipv6_enable` may differ,
// which is how reconcileSelection still finds a node whose `disable` has changed. Two missing
// nodes are the same; one missing and one present are not.
bool NodeService::sameNode(const std::optional<Node>& a, const std::optional<Node>& b) {
  if (!a || !b) return !a && !b;
  return a->id == b->id && a->host == b->host && a->ip == b->ip && a->port == b->port;
}

// A copy in which, for admins, each region's disabled nodes follow its enabled ones. candidateAt
// counts in the same order, so the two must change together.
RegionNodes NodeService::candidatesOf(const QString& type) const {
  RegionNodes candidates;
  if (const RegionNodes* enabled = enabledNodes_.find(type)) candidates = *enabled;
  if (!rootUserIsAdmin()) return candidates;
  if (const RegionNodes* disabled = disabledNodes_.find(type))
    for (qsizetype i = 0; i < disabled->size(); ++i) candidates[disabled->keys()[i]] += disabled->valueAt(i);
  return candidates;
}

// Turns an index into candidatesOf's region list into the node in the live lists. With 3 enabled
// and 2 disabled nodes, index 4 is the disabled node at 1 and index 5 gives null. The pointer
// holds only until the lists change, so it must not be kept across a wait.
Node* NodeService::candidateAt(const QString& type, const QString& region, qsizetype index) {
  const auto inList = [&](NodeLists& lists) -> QList<Node>* {
    RegionNodes* regions = lists.find(type);
    return regions ? regions->find(region) : nullptr;
  };
  QList<Node>* enabled = inList(enabledNodes_);
  const qsizetype enabledCount = enabled ? enabled->size() : 0;
  if (index < enabledCount) return &(*enabled)[index];
  QList<Node>* disabled = inList(disabledNodes_);
  if (!disabled || index - enabledCount >= disabled->size()) return nullptr;
  return &(*disabled)[index - enabledCount];
}

// Brings the selection in line with the lists: kept when its node is still there, selected again
// when the node's `disable` changed, cleared when the node or its region is gone. With `test` the
// node that remains is then tested, without waiting for the result.
QCoro::Task<void> NodeService::reconcileSelection(bool test, bool clearIfMissing) {
  QPointer<NodeService> self(this);
  if (!selection_) co_return;
  const QString type = selection_->type.value_or(QString());
  const RegionNodes candidates = candidatesOf(type);
  // No nodes for the type can simply mean that the lists are not loaded yet, so the selection
  // survives unless the caller asks otherwise.
  if (candidates.isEmpty()) {
    if (clearIfMissing) co_await clearSelection();
    co_return;
  }
  const std::optional<QString> region = selection_->region;
  const QList<Node>* regionNodes = region ? candidates.find(*region) : nullptr;
  // Here the type has nodes, so a missing region is a real mismatch and clears the selection
  // whatever `clearIfMissing` says. Past this check the region has a value.
  if (!regionNodes || !selection_->selected) {
    co_await clearSelection();
    co_return;
  }
  // A copy, as clearSelection and selectNode below replace the selection it comes from.
  const Node selected = *selection_->selected;
  qsizetype foundAt = -1;
  for (qsizetype i = 0; i < regionNodes->size(); ++i) {
    if (sameNode(regionNodes->at(i), selected)) {
      foundAt = i;
      break;
    }
  }
  const QList<Node> regionCandidates = *regionNodes;
  if (foundAt < 0) {
    co_await clearSelection();
    if (self && test && !testing_) retestRegionSilently(type, *region, regionCandidates);
    co_return;
  }

  // Nothing has waited since candidatesOf was called, so the index still fits the live lists.
  Node* found = candidateAt(type, *region, foundAt);
  if (!found) co_return;
  // Carried over from the selection before any new selectNode, so that selecting the list's entry
  // does not lose the setting.
  found->ipv6_enable = selected.ipv6_enable;
  if (found->disable != selected.disable) {
    // selectNode takes the node by value, so lists rebuilt during its wait cannot pull it away.
    co_await selectNode(type, *region, *found);
    if (!self) co_return;
  }

  // Asked again because selectNode may have waited, and a test may have started or the selection
  // may have gone in that time.
  if (!test || testing_ || !selection_ || !selection_->selected) co_return;
  const Node tested = *selection_->selected;
  // Holds the IPv6 setting from before the test, so that onSelectedNodeTested can tell whether the
  // test changed it.
  SelectedNodeCheck check{type, *region, regionCandidates, tested.ipv6_enable};
  // The handlers hold the QPointer rather than `this`, as the test can end after the service is
  // gone.
  NodeTestResultHandler onResult = [self, check](Node node, qint64 delayMs) {
    if (self) spawn(self->onSelectedNodeTested(std::move(node), delayMs, check));
  };
  NodeTestFailureHandler onFailed = [self, check, tested](std::exception_ptr) {
    if (self) spawn(self->onSelectedNodeFailed(tested, check));
  };
  spawn(testNode(tested, std::move(onResult), true, std::move(onFailed)));
}

QCoro::Task<void> NodeService::onSelectedNodeTested(Node node, qint64 delayMs, SelectedNodeCheck check) {
  if (!selection_ || !sameNode(selection_->selected, node)) co_return;
  // The node answered, but others of its region may do better, so the region is tested instead.
  // That is skipped while the tunnel is up or a test runs, and with a single candidate, since
  // there is nothing to compare.
  if (delayMs > 0 && check.candidates.size() > 1 && !testing_ && !tunnel_->tunneled()) {
    retestRegionSilently(check.type, check.region, check.candidates);
    co_return;
  }
  // Selecting again applies and stores the node, so it happens only when the IPv6 setting differs
  // from the one before the test.
  if (node.ipv6_enable != check.ipv6Enable) co_await selectNode(check.type, check.region, node);
}

QCoro::Task<void> NodeService::onSelectedNodeFailed(Node node, SelectedNodeCheck check) {
  QPointer<NodeService> self(this);
  // A late failure of a node the user has since left says nothing of the new one.
  if (!selection_ || !sameNode(selection_->selected, node)) co_return;
  co_await clearSelection();
  // With a single candidate the region has no other node to offer, and the selection just stays
  // cleared.
  if (self && check.candidates.size() > 1 && !testing_)
    retestRegionSilently(check.type, check.region, check.candidates);
}

void NodeService::retestRegionSilently(QString type, QString region, QList<Node> nodes) {
  ScreenContext* context = rootNavigatorKey().currentContext();
  if (!context || !context->mounted) return;
  spawn(runSilentRetest(std::move(type), std::move(region), std::move(nodes), context));
}

// The selection is empty while the region is tested. If the test has set none by its end, or has
// thrown, the earlier one is put back; listeners hear of it once, after that.
QCoro::Task<void> NodeService::runSilentRetest(QString type, QString region, QList<Node> nodes,
                                               ScreenContext* context) {
  QPointer<NodeService> self(this);
  const std::optional<NodeSelection> kept = selection_;
  setSelection(std::nullopt);
  try {
    co_await testRegion(type, region, nodes, context, true);
  } catch (...) {
    writeLog(QStringLiteral("Silent region test failed: ") + describeException(std::current_exception()));
  }
  if (!self) co_return;
  if (!selection_) setSelection(kept);
  notifyListeners();
}

QCoro::Task<void> NodeService::testRegion(QString type, QString region, QList<Node> nodes,
                                          ScreenContext* context, bool silent) {
  co_await regionTests().testRegion(*this, std::move(type), std::move(region), std::move(nodes), context,
                                    silent);
}

QCoro::Task<bool> NodeService::testNode(Node node, NodeTestResultHandler onResult, bool allowRetry,
                                        NodeTestFailureHandler onFailed) {
  co_return co_await regionTests().testNode(*this, std::move(node), std::move(onResult), allowRetry,
                                            std::move(onFailed));
}

// ------------------------------------------------------------------ node lists

QCoro::Task<void> NodeService::refreshNodeList(RefreshNodeListOptions options) {
  QPointer<NodeService> self(this);
  const std::shared_ptr<ApiClient> api = api_;
  // Taken before the waits, so the names are loaded for the language in use when the refresh was
  // asked for.
  const QString language = appValues().currentLanguage;
  bool regionsChanged = false;

  NeedsFetchOptions due;
  due.compareModified = !options.force;
  due.requireServerTime = false;
  due.maxAgeMs = options.maxAgeMs;
  if (!api->needsFetch(kNodeListKey, due)) {
    // Nothing to fetch, but the selection is still checked against the lists already held.
    co_await reconcileSelection(true, options.clearIfMissing);
  } else {
    try {
      // The mark has to be taken back on every way out, also when the service is gone or an error
      // is thrown. That is why the client is held in a local pointer.
      api->fetchInProgress[kNodeListKey] = true;
      const ListUser user = listUser(rootNavigatorKey().currentContext());
      if (countryCode().isEmpty() && isCountryAuto()) co_await api->lookupCountryByIp();
      const QString country = countryCode();
      ordered_json lists = co_await api->fetchNodes(user.token, user.type);
      if (!self) {
        api->fetchInProgress[kNodeListKey] = false;
        co_return;
      }
      const bool changed = co_await takeNodeLists(std::move(lists), options.clearIfMissing);
      api->fetchInProgress[kNodeListKey] = false;
      if (!self) co_return;
      // Lists asked for under another country are fetched again, by force. From "" to "DE" or from
      // "DE" to "FR" leads to a second fetch, from "DE" to "" does not. The repetition ends once
      // the country stays the same during a fetch.
      if (countryCode() != country && !countryCode().isEmpty()) {
        RefreshNodeListOptions again;
        again.force = true;
        again.clearIfMissing = options.clearIfMissing;
        co_await refreshNodeList(again);
        if (!self) co_return;
      } else {
        notifyListeners();
      }
      regionsChanged = changed;
    } catch (...) {
      api->fetchInProgress[kNodeListKey] = false;
      writeLog(QStringLiteral("Node lists not refreshed: ") + describeException(std::current_exception()));
      if (!self) co_return;
      notifyListeners();
    }
  }
  if (!self) co_return;
  LoadRegionNamesOptions names;
  names.language = language;
  // The names are loaded by force only when the set of regions changed. After a failed refresh
  // this is false, and the names are loaded only if due.
  names.force = regionsChanged;
  spawn(loadRegionNames(names));
  spawn(loadRegionInfo());
}

QCoro::Task<bool> NodeService::takeNodeLists(ordered_json lists, bool clearIfMissing) {
  QPointer<NodeService> self(this);
  // The new lists go in and the old ones come out in one step; storeNodeLists takes the old ones
  // over and frees them.
  std::shared_ptr<const ordered_json> previous =
      std::exchange(rawNodeLists_, std::make_shared<const ordered_json>(std::move(lists)));
  spawn(storeNodeLists(rawNodeLists_, std::move(previous)));
  api_->markFetched(kNodeListKey);
  const bool changed = rebuildNodeLists(*rawNodeLists_);
  co_await reconcileSelection(true, clearIfMissing);
  co_return changed;
}

QCoro::Task<void> NodeService::storeNodeLists(std::shared_ptr<const ordered_json> lists,
                                              std::shared_ptr<const ordered_json> previous) {
  QPointer<NodeService> self(this);
  // Long lists take long to compare and to write as text: that happens off the
  // event loop. Lists equal to the stored ones are not written again. The
  // previous lists are freed here once that is done, not on the worker, whose
  // frees the event loop's next allocations could not reuse.
  Completer<std::optional<QString>> text;
  // The last stored lists are captured here on the event loop, so the worker never reads a member
  // of the service. The lists are shared as const, so both threads may read them.
  QThreadPool::globalInstance()->start([lists, written = lastStoredLists_, text]() mutable {
    std::optional<QString> dumped;
    // Without lists stored earlier by this service the text is always made. An empty result tells
    // the coroutine that there is nothing to write.
    if (!written || *written != *lists) dumped = dumpJson(*lists);
    // Queued to the application object, so that the coroutine resumes on the event loop and not on
    // the worker.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [text, dumped]() mutable { text.complete(std::move(dumped)); },
        Qt::QueuedConnection);
  });
  std::optional<QString> stored = co_await text.future();
  previous.reset();
  // This compares the pointers, not the contents: when newer lists have come in meanwhile, their
  // own call stores them and this text is dropped.
  if (!stored || !self || rawNodeLists_ != lists) co_return;
  lastStoredLists_ = lists;
  co_await writeSecure(storageKey(kStoredNodeListsKey), std::move(*stored));
}

// Rebuilds both lists from the raw JSON and reports whether the known regions changed. Entries
// that are not arrays and elements that are not objects are skipped; a node without a region text
// throws, which refreshNodeList logs.
bool NodeService::rebuildNodeLists(const ordered_json& lists) {
  enabledNodes_.clear();
  disabledNodes_.clear();
  for (auto entry = lists.begin(); entry != lists.end(); ++entry) {
    if (!entry.value().is_array()) continue;
    const QString type = fromStd(entry.key());
    const std::optional<QString> defaultType = type;
    // The type's regions in each list, looked up at its first node there, so
    // that a type without such nodes is not listed. They stay put while only
    // this type's regions grow.
    RegionNodes* enabled = nullptr;
    RegionNodes* disabled = nullptr;
    for (const ordered_json& element : entry.value()) {
      if (!element.is_object()) continue;
      const ordered_json& regionValue = jsonAt(element, "region");
      if (!regionValue.is_string()) throw FormatError(QStringLiteral("a node of the lists names no region"));
      const QString region = fromStd(regionValue.get_ref<const std::string&>());
      const bool off = jsonIsTrue(jsonAt(element, "disable"));
      // A reference to the pointer itself, so the lookup below fills `enabled` or `disabled` for
      // the type's later nodes too.
      RegionNodes*& target = off ? disabled : enabled;
      if (!target) target = &(off ? disabledNodes_ : enabledNodes_)[type];
      (*target)[region].append(nodeFromJson(element, defaultType));
    }
  }
  QSet<QString> regions;
  for (const NodeLists* built : {&enabledNodes_, &disabledNodes_})
    for (qsizetype i = 0; i < built->size(); ++i)
      for (const QString& region : built->valueAt(i).keys()) regions.insert(region);

  if (regions == knownRegions_) return false;
  // The first regions ever seen are no change. From none to {a, b} gives false, from {a, b} to {a,
  // c} gives true, and then only c has its flag checked.
  const bool changed = !knownRegions_.isEmpty();
  for (const QString& region : regions) {
    if (knownRegions_.contains(region)) continue;
    const QString code = languagePart(region, true);
    // Entered directly and not through addFailedFlag, which would signal the listeners for each
    // missing flag.
    if (!failedFlags_.contains(code) && !assetExists(flagAssetPath(failedFlags_, region)))
      failedFlags_.insert(code);
  }
  knownRegions_ = std::move(regions);
  return changed;
}

// ------------------------------------------------------------------ regions

QCoro::Task<void> NodeService::loadRegionNames(LoadRegionNamesOptions options) {
  QPointer<NodeService> self(this);
  const QString language = options.language.value_or(appValues().currentLanguage);
  try {
    // False means that no fetch was due or that the service is gone; either way there is nothing
    // new to store.
    if (!co_await fetchRegionNames(language, options.force)) co_return;
    std::optional<ordered_json> stored = co_await readSecureJson(storageKey(kStoredRegionNamesKey));
    if (!self) co_return;
    ordered_json toStore = ordered_json::object();
    if (stored && stored->is_object()) {
      // The run lives in this coroutine's frame and is shared by pointer with all nested merges,
      // which is sound because each of them is awaited. The first language counts as loaded from
      // the start.
      RegionNamesRun run{std::move(*stored), {language}};
      co_await mergeRegionNames(language, &run);
      if (!self) co_return;
      toStore = std::move(run.stored);
    } else {
      // With nothing usable in storage, the names of all languages held in memory are written.
      for (auto it = regionNames_.cbegin(); it != regionNames_.cend(); ++it)
        toStore[toStd(it.key())] = namesToJson(it.value());
    }
    spawn(writeSecure(storageKey(kStoredRegionNamesKey), dumpJson(toStore)));
  } catch (...) {
    writeLog(QStringLiteral("Region names not loaded: ") + describeException(std::current_exception()));
  }
}

QCoro::Task<bool> NodeService::fetchRegionNames(QString language, bool force) {
  QPointer<NodeService> self(this);
  const std::shared_ptr<ApiClient> api = api_;
  NeedsFetchOptions due;
  due.forLanguage = language;
  due.requireServerTime = !force;
  if (!api->needsFetch(kRegionNamesKey, due)) co_return false;
  // One mark serves all languages, as the key does not contain the language.
  api->fetchInProgress[kRegionNamesKey] = true;
  try {
    const QHash<QString, QString> names = co_await api->fetchNodeRegions(language);
    if (!self) {
      api->fetchInProgress[kRegionNamesKey] = false;
      co_return false;
    }
    regionNames_[language] = names;
    MarkFetchedOptions fetched;
    fetched.forLanguage = language;
    api->markFetched(kRegionNamesKey, fetched);
    api->fetchInProgress[kRegionNamesKey] = false;
    notifyListeners();
  } catch (...) {
    api->fetchInProgress[kRegionNamesKey] = false;
    // The mark is cleared first, then the error goes on to the caller, which logs it.
    throw;
  }
  co_return true;
}

// Puts the language's names into the run, then loads the other languages whose stored regions
// differ. When the new names cover {a, b, c} and another language has only {a, b}, that one is
// fetched and merged in turn. An error in one language is logged and the loop goes on.
QCoro::Task<void> NodeService::mergeRegionNames(QString language, RegionNamesRun* run) {
  QPointer<NodeService> self(this);
  // A copy, since nested fetches write to regionNames_ while this loop is suspended.
  const QHash<QString, QString> names = regionNames_.value(language);
  run->stored[toStd(language)] = namesToJson(names);
  const QList<QString> regionList = names.keys();
  const QSet<QString> regions(regionList.cbegin(), regionList.cend());
  for (const QString& other : supportedLanguages) {
    if (!self || !hostsReady()) co_return;
    // Use this reference only before the wait below: the nested merge adds to run->stored, which
    // can move its entries.
    const ordered_json& entry = jsonAt(run->stored, toStd(other).c_str());
    // Each language once per run: a server time ahead of ours would otherwise keep them loading each other.
    if ((entry.is_object() && keySet(entry) == regions) || run->loaded.contains(other)) continue;
    run->loaded.insert(other);
    try {
      if (co_await fetchRegionNames(other, false) && self) co_await mergeRegionNames(other, run);
    } catch (...) {
      writeLog(QStringLiteral("Region names not loaded: ") + describeException(std::current_exception()));
    }
  }
}

QCoro::Task<void> NodeService::loadRegionInfo() {
  QPointer<NodeService> self(this);
  const std::shared_ptr<ApiClient> api = api_;
  NeedsFetchOptions due;
  due.keySuffix = kRegionInfoSuffix;
  if (!api->needsFetch(kRegionNamesKey, due)) co_return;
  // A mark of its own, "node_regions_misc", so this load and that of the names do not hold each
  // other up.
  const QString mark = kRegionNamesKey + kRegionInfoSuffix;
  api->fetchInProgress[mark] = true;
  try {
    const ordered_json info = co_await api->fetchRegionMiscellany();
    // Storing and marking come before the check of the service: they need none of its members, and
    // the answer is worth keeping even when the service is gone.
    spawn(writeSecure(storageKey(kStoredRegionDataKey), dumpJson(info)));
    MarkFetchedOptions fetched;
    fetched.keySuffix = kRegionInfoSuffix;
    api->markFetched(kRegionNamesKey, fetched);
    api->fetchInProgress[mark] = false;
    if (!self) co_return;
    // Weights of regions missing from the answer are dropped. A region whose weight is not a whole
    // number gets 0.
    regionWeights_.clear();
    for (auto it = info.begin(); it != info.end(); ++it)
      regionWeights_.insert(fromStd(it.key()), jsonWholeNumber(jsonAt(it.value(), "weight")).value_or(0));
    notifyListeners();
  } catch (...) {
    api->fetchInProgress[mark] = false;
    writeLog(QStringLiteral("Region extras not loaded: ") + describeException(std::current_exception()));
  }
}

// ------------------------------------------------------------------ provision

std::shared_ptr<NodeService> providedNodeService() { return provided(); }

// Replaces the service for later callers. The earlier one lives on as long as someone else still
// holds it.
void provideNodeService(std::shared_ptr<NodeService> service) { provided() = std::move(service); }

// Gives null for a screen that is no longer mounted and also when no service is provided, so
// callers must check.
std::shared_ptr<NodeService> nodeServiceOf(const ScreenContext& context) {
  return context.mounted ? provided() : nullptr;
}

}  // namespace morvaleq
