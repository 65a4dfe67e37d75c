/*
 * Supplies the home card's values from the node and user services and applies two rules on the
 * way. A change in the node service, the user service or the localizer runs build(), which may
 * schedule the clearing of an outdated selection or start a silent region test, and then emits
 * changed(). The getters hold no copies: they ask the services again at each read, so that signal
 * is what brings the card up to date.
 */
#include "lib/tunnel/selected_node_card.h"

#include <QPointer>

#include "lib/account/user_service.h"
#include "lib/core/brand_assets.h"
#include "lib/core/localizer.h"
#include "lib/home/home_services.h"
#include "lib/store/store_service.h"
#include "lib/tunnel/node_service.h"
#include "lib/tunnel/node_tree.h"
#include "lib/ui/navigation.h"
#include "lib/ui/root_navigator.h"
#include "platform/core/async.h"

namespace morvaleq {

namespace {

const QString kSignupType = QStringLiteral("free_signup");

// `image` is an asset path and `text` a translation key. The labels run one step above the types:
// "vip" is shown as "node_svip" and "regular" as "node_vip".
struct Badge {
  const char* type;
  const char* image;
  const char* text;
};
// The other types take the free badge.
constexpr Badge kBadges[] = {
    {"vip", "assets/images/icons/vip_badge.png", "node_svip"},
    {"regular", "assets/images/icons/regular_badge.png", "node_vip"},
};
constexpr Badge kFreeBadge{"", "assets/images/icons/free_badge.png", "node_free"};

const Badge& badgeOf(const QString& type) {
  for (const Badge& badge : kBadges)
    if (type == QLatin1String(badge.type)) return badge;
  return kFreeBadge;
}

}  // namespace

// Services that are absent are skipped. The orders are copied once, so a later order does not
// reach this card's automatic selection.
SelectedNodeCard::SelectedNodeCard(ScreenContext* context, QObject* parent) : QObject(parent), context_(context) {
  if (context_ && context_->orderService) orders_ = context_->orderService->allOrders();
  if (const auto nodes = service()) connect(nodes.get(), &NodeService::changed, this, &SelectedNodeCard::build);
  if (context_ && context_->userService)
    connect(context_->userService.get(), &UserService::changed, this, &SelectedNodeCard::build);
  if (context_ && context_->localizer)
    connect(context_->localizer.get(), &Localizer::changed, this, &SelectedNodeCard::build);
  build();
}

std::shared_ptr<NodeService> SelectedNodeCard::service() const {
  return context_ ? nodeServiceOf(*context_) : nullptr;
}

void SelectedNodeCard::build() {
  // A build that starts a test hears that test's first change; it rebuilds once.
  if (building_) return;
  building_ = true;
  const std::shared_ptr<NodeService> nodes = service();
  UserService* users = context_ ? context_->userService.get() : nullptr;
  if (nodes && users) {
    const std::optional<NodeSelection>& selection = nodes->selection();
    // Cleared from a zero timer, because a change made during the build would be dropped by
    // `building_`. The timer check keeps repeated builds from queuing a second clearing.
    // Administrators keep their selection, and without a user nothing is dropped.
    if (selection && selection->type == kSignupType && !users->isNewUser() && users->hasUser() &&
        !users->isAdmin() && !clearTimer_.isActive())
      clearTimer_ = Timer::oneShot(0, this, [this] { clearSelectionFromCard(); });

    // Only the first order counts, in any letter case: "Enable" passes, a missing state does not.
    const bool activeOrder =
        !orders_.isEmpty() && orders_.first().state.value_or(QString()).toLower() == QStringLiteral("enable");
    if (users->isNewUser() && activeOrder && autoSelectState_ == AutoSelectState::None && !selection &&
        !nodes->testing()) {
      // Set before the test starts, so builds triggered while it runs do not start another.
      autoSelectState_ = AutoSelectState::Running;
      const QString type = useSignupNodes(users, *nodes) ? kSignupType : QStringLiteral("free");
      RegionNodes regions;
      if (const RegionNodes* enabled = nodes->enabledNodes().find(type)) regions = *enabled;
      // Administrators can also get disabled nodes. Lists of the same region are joined: two
      // enabled and one disabled node make three candidates, and a region with only disabled nodes
      // is added.
      if (users->isAdmin())
        if (const RegionNodes* disabled = nodes->disabledNodes().find(type))
          for (qsizetype i = 0; i < disabled->size(); ++i) regions[disabled->keys()[i]] += disabled->valueAt(i);
      if (regions.isEmpty()) {
        autoSelectState_ = AutoSelectState::Done;
      } else {
        QPointer<SelectedNodeCard> self(this);
        // The lambda captures nothing: it is destroyed once this statement ends, while parameters
        // live on in the coroutine's frame. `held` keeps the service for the length of the test;
        // the card may go earlier and is checked afterwards.
        spawn([](QPointer<SelectedNodeCard> card, std::shared_ptr<NodeService> held, QString type, QString region,
                 QList<Node> candidates, ScreenContext* context) -> QCoro::Task<void> {
          co_await held->testRegion(type, region, candidates, context, true);
          if (card) card->endCardAutoSelect();
        }(self, nodes, type, regions.keys().first(), regions.valueAt(0), context_));
      }
    }
  }
  building_ = false;
  emit changed();
}

void SelectedNodeCard::clearSelectionFromCard() {
  if (const std::shared_ptr<NodeService> nodes = service()) spawn(nodes->clearSelection());
}

// Runs whether or not the test found a node. The rebuild lets waiting() drop; if the test ends at
// once, inside the build that started it, the nested build returns and the outer one's signal
// covers it.
void SelectedNodeCard::endCardAutoSelect() {
  autoSelectState_ = AutoSelectState::Done;
  build();
}

// Also the null check for regionName(), flag() and flagFailed(): true means that the service and a
// selection with a region exist.
bool SelectedNodeCard::hasRegion() const {
  const auto nodes = service();
  return nodes && nodes->selection() && nodes->selection()->region.has_value();
}

QString SelectedNodeCard::regionName() const {
  if (!hasRegion()) return QString();
  const auto nodes = service();
  return regionDisplayName(*localizerOf(context_), nodes->regionNames(), nodes->selectedRegion());
}

QString SelectedNodeCard::flag() const {
  if (!hasRegion()) return QString();
  const auto nodes = service();
  return flagAssetPath(nodes->failedFlags(), countryKeyOf(nodes->selectedRegion()));
}

bool SelectedNodeCard::hasType() const {
  const auto nodes = service();
  return nodes && nodes->selection() && nodes->selection()->type.has_value();
}

QString SelectedNodeCard::badgeImage() const {
  const auto nodes = service();
  return hasType() ? QString::fromLatin1(badgeOf(nodes->selectedType()).image) : QString();
}

QString SelectedNodeCard::badgeText() const {
  const auto nodes = service();
  return hasType() ? localizerOf(context_)->translate(QString::fromLatin1(badgeOf(nodes->selectedType()).text))
                   : QString();
}

// True for tests started elsewhere too, not just for the card's own.
bool SelectedNodeCard::waiting() const {
  const auto nodes = service();
  return autoSelectState_ == AutoSelectState::Running || (nodes && (nodes->testing() || nodes->silentTesting()));
}

QString SelectedNodeCard::placeholder() const {
  return localizerOf(context_)->translate(waiting() ? QStringLiteral("region_select") : QStringLiteral("not_selected"));
}

int SelectedNodeCard::nodesIcon() const { return homeServices().menuIconForRoute(QStringLiteral("nodes")); }

bool SelectedNodeCard::showNodeLine() const {
  const auto nodes = service();
  return context_ && context_->userService && context_->userService->isAdmin() && nodes && nodes->selectedNode();
}

QString SelectedNodeCard::nodeName() const {
  const auto nodes = service();
  const auto node = nodes ? nodes->selectedNode() : std::nullopt;
  return node ? node->name.value_or(QString()) : QString();
}

bool SelectedNodeCard::nodeDisabled() const {
  const auto nodes = service();
  const auto node = nodes ? nodes->selectedNode() : std::nullopt;
  return node && node->disable;
}

QString SelectedNodeCard::nodeProvider() const {
  const auto nodes = service();
  const auto node = nodes ? nodes->selectedNode() : std::nullopt;
  return node ? node->provider.value_or(QString()) : QString();
}

// The type decides which tab opens: without a selected type, a user on the "vip" plan lands on tab
// 2. With no user either, the type is empty and tab 0 opens.
void SelectedNodeCard::openNodesForType() {
  const auto nodes = service();
  QString type = nodes ? nodes->selectedType() : QString();
  if (!nodes || !nodes->selection() || !nodes->selection()->type) {
    const std::optional<User> user =
        context_ && context_->userService ? context_->userService->currentUser() : std::nullopt;
    type = user ? user->type : QString();
  }
  OpenRouteOptions options;
  options.params = QVariantMap{{QStringLiteral("type"), type}};
  openRoute(QStringLiteral("nodes"), rootNavigatorKey().currentContext(), options);
}

void SelectedNodeCard::flagFailed() {
  const auto nodes = service();
  if (!nodes || !hasRegion()) return;
  // Read before the wait, so that a region selected in the meantime is not marked as failed
  // instead. If the card is gone by then, nothing is recorded.
  const QString code = languagePart(nodes->selectedRegion(), true);
  QPointer<SelectedNodeCard> self(this);
  spawn([](QPointer<SelectedNodeCard> card, std::shared_ptr<NodeService> held, QString code) -> QCoro::Task<void> {
    co_await held->aliasFlagAssetResolved();
    if (card) held->addFailedFlag(code);
  }(self, nodes, code));
}

}  // namespace morvaleq
