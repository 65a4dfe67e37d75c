/*
 * Builds the region and node rows of one node type as nested variant maps for QML, and turns taps
 * on them into tests. Each read of rows() gathers the service's lists in a TreeBuild, sorts the
 * regions, groups them by country key and adds, for an administrator, a second listing down to
 * single nodes. No rows are kept: a change in the node service, user service or localizer emits
 * changed(), and the next read builds afresh. A tap is resolved against the lists of that moment
 * and ends in NodeService::testRegion.
 */
#include "lib/tunnel/node_tree.h"

#include <algorithm>

#include "lib/account/user_service.h"
#include "lib/core/analytics_service.h"
#include "lib/core/brand_assets.h"
#include "lib/core/localizer.h"
#include "lib/tunnel/node_service.h"
#include "lib/ui/root_navigator.h"
#include "platform/core/async.h"

namespace morvaleq {

namespace {

const QString kSignupType = QStringLiteral("free_signup");

QVariantMap row(const char* kind) { return {{QStringLiteral("kind"), QString::fromLatin1(kind)}}; }

// What one build of the tree reads.
struct TreeBuild {
  // These references, and the list pointers below, lead into objects that rows() holds during one
  // call, so a TreeBuild must not outlive that call.
  const NodeService& service;
  const Localizer& localizer;
  QString type;
  const RegionNodes* enabled = nullptr;
  const RegionNodes* disabled = nullptr;
  bool selectionOfType = false;
  QString selectedRegion;
  std::optional<QString> selectedId;

  QList<Node> enabledOf(const QString& region) const { return enabled ? enabled->value(region) : QList<Node>(); }
  QList<Node> disabledOf(const QString& region) const {
    return disabled ? disabled->value(region) : QList<Node>();
  }
  QString flag(const QString& region) const { return flagAssetPath(service.failedFlags(), region); }
  bool regionSelected(const QString& region) const { return selectionOfType && selectedRegion == region; }
  bool countrySelected(const QString& key) const {
    return selectionOfType && countryKeyOf(selectedRegion) == key;
  }

  QVariantMap regionRow(const QString& region) const {
    QVariantMap map = row("region");
    map.insert(QStringLiteral("region"), region);
    map.insert(QStringLiteral("label"), regionDisplayName(localizer, service.regionNames(), region));
    map.insert(QStringLiteral("flag"), flag(region));
    map.insert(QStringLiteral("selected"), regionSelected(region));
    return map;
  }
  QVariantMap nodeRow(const QString& region, const Node& node, int index) const {
    QVariantMap map = row("node");
    map.insert(QStringLiteral("region"), region);
    map.insert(QStringLiteral("index"), index);
    map.insert(QStringLiteral("label"), nodeRowLabel(node));
    map.insert(QStringLiteral("flag"), flag(region));
    map.insert(QStringLiteral("disabled"), node.disable);
    // An id match alone is not enough: region and type must match too, so the same id listed under
    // another region stays unmarked.
    map.insert(QStringLiteral("selected"), regionSelected(region) && selectedId == node.id);
    return map;
  }
  // One running index covers the enabled nodes and then the disabled ones. tapNode joins the lists
  // in the same order, so both must change together: with 3 enabled nodes, index 3 is the first
  // disabled one.
  QVariantList nodeRows(const QString& region) const {
    QVariantList rows;
    int index = 0;
    for (const Node& node : enabledOf(region) + disabledOf(region)) rows << nodeRow(region, node, index++);
    return rows;
  }
  QVariantMap group(const QString& title, const QString& flagOf, bool expanded, QVariantList children) const {
    QVariantMap map = row("group");
    map.insert(QStringLiteral("label"), title);
    map.insert(QStringLiteral("region"), flagOf);
    map.insert(QStringLiteral("flag"), flag(flagOf));
    map.insert(QStringLiteral("expanded"), expanded);
    map.insert(QStringLiteral("children"), children);
    return map;
  }
};

}  // namespace

// Two regions without weights give 1 in either order, so a caller should test only for a negative
// result, as rows() does, and treat them as equal. With weights de 1 and us 2, (us, de) gives 1;
// (de, fr) gives -1 because fr has none.
int compareRegions(const QString& a, const QString& b, const QHash<QString, qint64>& weights) {
  const auto weightA = weights.constFind(a);
  if (weightA == weights.constEnd()) return 1;
  const auto weightB = weights.constFind(b);
  if (weightB == weights.constEnd()) return -1;
  if (*weightA == *weightB) return a.toLower().compare(b.toLower());
  return *weightA < *weightB ? -1 : 1;
}

QString countryKeyOf(const QString& region) { return languagePart(region); }

// The local translation is worked out first because it becomes the fallback of the lookup in the
// server's names. Each lookup tries the full region before its country key, so a server name for
// "us" wins over a local one for "us_west".
QString regionDisplayName(const Localizer& localizer, const QHash<QString, QHash<QString, QString>>& regionNames,
                          const QString& region) {
  const QStringList keys{region, countryKeyOf(region)};
  TranslateOptions local;
  local.fallback = region;
  TranslateOptions server;
  server.data = &regionNames;
  server.fallback = localizer.translateFirst(keys, local);
  return localizer.translateFirst(keys, server);
}

QString groupDisplayName(const Localizer& localizer, const QHash<QString, QHash<QString, QString>>& regionNames,
                         const QString& countryKey) {
  TranslateOptions local;
  local.fallback = countryKey;
  TranslateOptions server;
  server.data = &regionNames;
  server.fallback = localizer.translate(countryKey, local);
  return localizer.translate(countryKey, server);
}

QString nodeRowLabel(const Node& node) {
  QString label = node.name && !node.name->isEmpty() ? *node.name
                  : node.id && !node.id->isEmpty()   ? *node.id
                                                     : node.ip.value_or(QString());
  if (node.provider) label += QStringLiteral(" (") + *node.provider + QStringLiteral(")");
  if (node.disable) label += QStringLiteral(" (disabled)");
  return label;
}

// A region with an empty list does not count, so a signup type that is present but holds no node
// leaves the ordinary free nodes in place.
bool useSignupNodes(const UserService* users, const NodeService& nodes) {
  if (!users || !users->isNewUser()) return false;
  const auto hasNodes = [](const NodeLists& lists) {
    const RegionNodes* regions = lists.find(kSignupType);
    if (!regions) return false;
    for (qsizetype i = 0; i < regions->size(); ++i)
      if (!regions->valueAt(i).isEmpty()) return true;
    return false;
  };
  return hasNodes(nodes.enabledNodes()) || (users->isAdmin() && hasNodes(nodes.disabledNodes()));
}

NodeTree::NodeTree(ScreenContext* context, QString type, QObject* parent)
    : QObject(parent), context_(context), type_(std::move(type)) {
  if (const auto nodes = service()) connect(nodes.get(), &NodeService::changed, this, &NodeTree::changed);
  if (context_ && context_->userService)
    connect(context_->userService.get(), &UserService::changed, this, &NodeTree::changed);
  if (context_ && context_->localizer)
    connect(context_->localizer.get(), &Localizer::changed, this, &NodeTree::changed);
}

std::shared_ptr<NodeService> NodeTree::service() const { return context_ ? nodeServiceOf(*context_) : nullptr; }

QVariantList NodeTree::rows() const {
  QVariantList rows;
  const std::shared_ptr<NodeService> nodes = service();
  if (!nodes) return rows;
  const std::shared_ptr<Localizer> localizer = localizerOf(context_);
  const bool admin = context_->userService && context_->userService->isAdmin();
  TreeBuild build{*nodes, *localizer, type_, nodes->enabledNodes().find(type_), nodes->disabledNodes().find(type_),
                  false, QString(), std::nullopt};
  if (const auto& selection = nodes->selection()) {
    // Region and id are filled in even when the selection belongs to another type. Only
    // selectionOfType keeps this tab from marking them, so a comparison with them has to include
    // it.
    build.selectionOfType = selection->type == type_;
    build.selectedRegion = selection->region.value_or(QString());
    if (selection->selected) build.selectedId = selection->selected->id;
  }

  QStringList regions = build.enabled ? build.enabled->keys() : QStringList();
  // Regions with only disabled nodes are added for an administrator alone, and count as members
  // below. A country with one enabled and one wholly disabled region is thus a group for an
  // administrator and a single region row for others.
  if (admin && build.disabled)
    for (const QString& region : build.disabled->keys())
      if (!regions.contains(region)) regions << region;
  const QHash<QString, qint64>& weights = nodes->regionWeights();
  // The sort must be stable: regions without weights compare as equal and keep the order they were
  // collected in.
  std::stable_sort(regions.begin(), regions.end(),
                   [&](const QString& a, const QString& b) { return compareRegions(a, b, weights) < 0; });
  OrderedMap<QStringList> groups;
  // A group takes the place of its first region. Sorted us_west, de, us_east gives the groups us
  // (us_west, us_east) and de, so us_east is shown ahead of de.
  for (const QString& region : regions) groups[countryKeyOf(region)] << region;

  for (qsizetype i = 0; i < groups.size(); ++i) {
    const QString& key = groups.keys()[i];
    const QStringList& members = groups.valueAt(i);
    if (members.size() == 1) {
      // A region without enabled nodes gets no row here, as tapRegion would have no node to test;
      // a group left without children is dropped too.
      if (!build.enabledOf(members[0]).isEmpty()) rows << build.regionRow(members[0]);
      continue;
    }
    QVariantList children;
    for (const QString& region : members)
      if (!build.enabledOf(region).isEmpty()) children << build.regionRow(region);
    if (!children.isEmpty())
      rows << build.group(groupDisplayName(*localizer, nodes->regionNames(), key), key, build.countrySelected(key),
                          children);
  }
  if (!admin) return rows;

  // The second listing repeats the regions, now with those that have no enabled nodes, and lets an
  // administrator test one node by itself.
  rows << row("divider");
  for (qsizetype i = 0; i < groups.size(); ++i) {
    const QString& key = groups.keys()[i];
    const QStringList& members = groups.valueAt(i);
    if (members.size() == 1) {
      rows << build.group(regionDisplayName(*localizer, nodes->regionNames(), members[0]), key,
                          build.countrySelected(key), build.nodeRows(members[0]));
      continue;
    }
    QVariantList children;
    for (const QString& region : members)
      children << build.group(regionDisplayName(*localizer, nodes->regionNames(), region), region,
                              build.countrySelected(key) && build.selectedRegion == region, build.nodeRows(region));
    rows << build.group(groupDisplayName(*localizer, nodes->regionNames(), key), key, build.countrySelected(key),
                        children);
  }
  return rows;
}

void NodeTree::tapRegion(const QString& region) {
  const std::shared_ptr<NodeService> nodes = service();
  if (!nodes) return;
  const RegionNodes* enabled = nodes->enabledNodes().find(type_);
  startTest(region, enabled ? enabled->value(region) : QList<Node>());
}

void NodeTree::tapNode(const QString& region, int index) {
  const std::shared_ptr<NodeService> nodes = service();
  if (!nodes) return;
  const RegionNodes* enabled = nodes->enabledNodes().find(type_);
  const RegionNodes* disabled = nodes->disabledNodes().find(type_);
  const QList<Node> all = (enabled ? enabled->value(region) : QList<Node>()) +
                          (disabled ? disabled->value(region) : QList<Node>());
  // The lists may have been replaced since the rows were built, so an index that no longer fits is
  // ignored.
  if (index < 0 || index >= all.size()) return;
  startTest(region, {all.at(index)});
}

void NodeTree::startTest(const QString& region, QList<Node> nodes) {
  const std::shared_ptr<NodeService> service = this->service();
  // The lambda takes its values as parameters because those are stored in the coroutine's frame,
  // while captures would vanish with the temporary lambda. The shared pointer keeps the service
  // alive until the test ends.
  spawn([](std::shared_ptr<NodeService> held, QString type, QString region, QList<Node> nodes,
           ScreenContext* context) -> QCoro::Task<void> {
    co_await held->testRegion(type, region, nodes, context);
  }(service, type_, region, std::move(nodes), context_));
  logEventIfRegistered(QStringLiteral("node_select"),
                       {{QStringLiteral("type"), type_}, {QStringLiteral("region"), region}});
}

void NodeTree::flagFailed(const QString& region) {
  // A newly recorded code makes the service notify, which reaches changed() through the
  // constructor's connection, so the next build sees the failed flag.
  if (const std::shared_ptr<NodeService> nodes = service()) nodes->addFailedFlag(languagePart(region, true));
}

}  // namespace morvaleq
