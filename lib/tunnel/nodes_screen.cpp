#include "lib/tunnel/nodes_screen.h"

#include "lib/core/localizer.h"
#include "lib/tunnel/node_service.h"
#include "lib/ui/root_navigator.h"
#include "lib/ui/screens.h"
#include "platform/core/async.h"

namespace morvaleq {

NodesScreen::NodesScreen(ScreenContext* context, std::optional<QString> type)
    : context_(context), type_(std::move(type)) {
  if (const auto service = context_ ? nodeServiceOf(*context_) : nullptr)
    connect(service.get(), &NodeService::changed, this, &NodesScreen::changed);
}

QVariantList NodesScreen::regions() const {
  QVariantList list;
  const auto service = context_ ? nodeServiceOf(*context_) : nullptr;
  if (!service) return list;
  const QString language = context_->localizer ? context_->localizer->language() : QString();
  const QHash<QString, QString> names = service->regionNames().value(language);
  const std::optional<Node> selected = service->selectedNode();
  const NodeLists& lists = service->enabledNodes();
  for (const QString& type : lists.keys()) {
    if (type_ && !type_->isEmpty() && type != *type_) continue;
    const RegionNodes& regions = *lists.find(type);
    for (const QString& region : regions.keys()) {
      const QList<Node>& nodes = *regions.find(region);
      QVariantList entries;
      for (qsizetype i = 0; i < nodes.size(); ++i) {
        entries.append(QVariantMap{
            {QStringLiteral("name"), nodes[i].name.value_or(QString())},
            {QStringLiteral("index"), int(i)},
            {QStringLiteral("selected"), NodeService::sameNode(std::optional<Node>(nodes[i]), selected)}});
      }
      list.append(QVariantMap{{QStringLiteral("type"), type},
                              {QStringLiteral("region"), region},
                              {QStringLiteral("name"), names.value(region, region)},
                              {QStringLiteral("nodes"), entries}});
    }
  }
  return list;
}

void NodesScreen::choose(const QString& type, const QString& region, int index) {
  const auto service = context_ ? nodeServiceOf(*context_) : nullptr;
  if (!service || busy_) return;
  const RegionNodes* regions = service->enabledNodes().find(type);
  const QList<Node>* nodes = regions ? regions->find(region) : nullptr;
  if (!nodes || index < 0 || index >= nodes->size()) return;
  busy_ = true;
  emit changed();
  spawn(selectAndClose(QPointer<NodesScreen>(this), service, type, region, nodes->at(index)));
}

QCoro::Task<void> NodesScreen::selectAndClose(QPointer<NodesScreen> screen,
                                              std::shared_ptr<NodeService> service, QString type,
                                              QString region, Node node) {
  const bool selected = co_await service->selectNode(type, region, node);
  if (!screen) co_return;
  screen->busy_ = false;
  emit screen->changed();
  if (selected && screen->context_ && screen->context_->router) screen->context_->router->pop();
}

void registerNodesScreen() {
  registerScreen(QStringLiteral("nodes"), [](const RouteArguments& arguments) {
    std::optional<QString> type;
    if (arguments.values.contains(QStringLiteral("type")))
      type = arguments.values.value(QStringLiteral("type")).toString();
    auto state = std::make_unique<NodesScreen>(rootNavigatorKey().currentContext(), type);
    ScreenPage page;
    page.source = QUrl(QStringLiteral("qrc:/lib/tunnel/NodesScreen.qml"));
    page.properties.insert(QStringLiteral("screenState"), QVariant::fromValue<QObject*>(state.get()));
    page.state = std::move(state);
    return page;
  });
}

}  // namespace morvaleq
