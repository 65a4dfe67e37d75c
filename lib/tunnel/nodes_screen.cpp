/*
 * Holds the state behind the nodes screen: its tabs, one NodeTree per tab, the notice bar and the
 * country button with its dialog. Signals from the node service, user service and localizer run
 * rebuild(), which replaces the trees only when the tab types change and asks for node lists when
 * the country code differs from the one last seen. Opening the screen refreshes the server
 * configuration and then the lists. registerNodesScreen ties this to the "nodes" route and hands
 * the state to its page.
 */
#include "lib/tunnel/nodes_screen.h"

#include <QSet>

#include "lib/account/user_service.h"
#include "lib/core/app_config.h"
#include "lib/core/localizer.h"
#include "lib/core/service_locator.h"
#include "lib/home/home_services.h"
#include "lib/server/api_client.h"
#include "lib/server/server_config.h"
#include "lib/tunnel/node_service.h"
#include "lib/ui/dialog_service.h"
#include "lib/ui/navigation.h"
#include "lib/ui/root_navigator.h"
#include "lib/ui/screens.h"
#include "platform/core/async.h"

namespace morvaleq {

namespace {

constexpr qint64 kListAgeMs = 60 * 1000;
const QString kCountryPlaceholder = QStringLiteral("{{country}}");

QString remoteText(const char* key) { return appConfig().remoteValue(QString::fromLatin1(key)).value_or(QString()); }

}  // namespace

// The numbers are positions in the list that nodesTabs builds, so the two must change together. No
// type, or one not named here, gives the first tab.
int nodesTabIndexForType(const std::optional<QString>& type) {
  if (type == QStringLiteral("regular")) return 1;
  if (type == QStringLiteral("vip")) return 2;
  return 0;
}

// The label keys do not follow the type names: "regular" is labelled by "node_vip" and "vip" by
// "node_svip". The first tab shows one of the two free types, and an administrator gets the other
// as a fourth tab.
QList<NodesTab> nodesTabs(bool signupNodes, bool admin) {
  QList<NodesTab> tabs{
      signupNodes ? NodesTab{QStringLiteral("free_signup"), {QStringLiteral("node_free_signup"), QStringLiteral("node_free")}}
                  : NodesTab{QStringLiteral("free"), {QStringLiteral("node_free")}},
      {QStringLiteral("regular"), {QStringLiteral("node_vip")}},
      {QStringLiteral("vip"), {QStringLiteral("node_svip")}},
  };
  if (admin) {
    tabs << (signupNodes ? NodesTab{QStringLiteral("free"), {QStringLiteral("node_admin_free"), QStringLiteral("node_free")}}
                         : NodesTab{QStringLiteral("free_signup"),
                                    {QStringLiteral("node_admin_free_signup"), QStringLiteral("node_admin_free"),
                                     QStringLiteral("node_free_signup"), QStringLiteral("node_free")}});
  }
  return tabs;
}

// Whole entries are compared without regard to case: "de|us" hides the button for DE, and an entry
// "all" hides it for every country.
bool countryButtonHidden(const QString& hiddenList, const QString& countryCode) {
  const QStringList entries = hiddenList.toUpper().split(QLatin1Char('|'));
  const QSet<QString> hidden(entries.cbegin(), entries.cend());
  return hidden.contains(QStringLiteral("ALL")) || hidden.contains(countryCode.toUpper());
}

ConfirmDialog buildCountryLocationDialog(const Localizer& localizer, const QString& countryCode,
                                         const QString& countryName) {
  ConfirmDialog dialog;
  dialog.title = localizer.translate(QStringLiteral("country_title"));
  dialog.confirmLabel = localizer.translate(QStringLiteral("country_settings"));
  dialog.showCancel = true;
  const QString message =
      countryCode.isEmpty()
          ? localizer.translateFirst({QStringLiteral("country_location_empty_msg"), QStringLiteral("country_location_msg")})
          : localizer.translateFirst({QStringLiteral("country_location_msg")});
  // Each "{{country}}" becomes the country's name in bold.
  const QStringList pieces = message.split(kCountryPlaceholder);
  QString html;
  // One placeholder gives two pieces, so the name goes before each piece but the first: "In
  // {{country}} now" with Peru gives "In ", a bold Peru, " now". Pieces and name are escaped
  // separately, because escaping the joined text would turn the bold tags into visible text.
  for (qsizetype i = 0; i < pieces.size(); ++i) {
    if (i > 0) html += QStringLiteral("<b>") + countryName.toHtmlEscaped() + QStringLiteral("</b>");
    html += pieces[i].toHtmlEscaped();
  }
  dialog.body << DialogView::html(html);
  return dialog;
}

NodesScreen::NodesScreen(ScreenContext* context, int initialIndex) : context_(context), initialIndex_(initialIndex) {
  if (const auto nodes = context_ ? nodeServiceOf(*context_) : nullptr)
    connect(nodes.get(), &NodeService::changed, this, &NodesScreen::rebuild);
  if (context_ && context_->userService)
    connect(context_->userService.get(), &UserService::changed, this, &NodesScreen::rebuild);
  if (context_ && context_->localizer)
    connect(context_->localizer.get(), &Localizer::changed, this, &NodesScreen::rebuild);
  // Set before the first rebuild(), so that it finds no change of country and starts no fetch.
  seenCountry_ = countryCode();
  rebuild();
}

NodesScreen::~NodesScreen() = default;

QList<NodesTab> NodesScreen::currentTabs() const {
  const auto nodes = context_ ? nodeServiceOf(*context_) : nullptr;
  UserService* users = context_ ? context_->userService.get() : nullptr;
  const bool signup = nodes && useSignupNodes(users, *nodes);
  return nodesTabs(signup, users && users->isAdmin());
}

void NodesScreen::rebuild() {
  QStringList types;
  for (const NodesTab& tab : currentTabs()) types << tab.type;
  // With unchanged types the trees are kept, since each one listens to the services itself and
  // announces its own new rows.
  if (types != treeTypes_) {
    std::vector<std::unique_ptr<NodeTree>> previous = std::move(trees_);
    trees_.clear();
    for (const QString& type : types) trees_.push_back(std::make_unique<NodeTree>(context_, type));
    treeTypes_ = types;
    emit treesChanged();
    // The old trees may still be drawn until the views take the new ones.
    for (auto& tree : previous) tree.release()->deleteLater();
  }
  const QString country = countryCode();
  // A change of country is noticed only when rebuild() runs, that is when a connected service
  // notifies. The age limit keeps lists fetched within the last minute from being fetched again.
  if (seenCountry_ && *seenCountry_ != country) {
    if (const auto nodes = context_ ? nodeServiceOf(*context_) : nullptr) {
      RefreshNodeListOptions options;
      options.maxAgeMs = kListAgeMs;
      spawn([](std::shared_ptr<NodeService> held, RefreshNodeListOptions options) -> QCoro::Task<void> {
        co_await held->refreshNodeList(options);
      }(nodes, options));
    }
  }
  seenCountry_ = country;
  emit changed();
}

QVariantList NodesScreen::tabs() const {
  QVariantList list;
  const auto localizer = localizerOf(context_);
  for (const NodesTab& tab : currentTabs())
    list << QVariantMap{{QStringLiteral("label"), localizer->translateFirst(tab.labelKeys)},
                        {QStringLiteral("type"), tab.type}};
  return list;
}

QList<QObject*> NodesScreen::trees() const {
  QList<QObject*> list;
  for (const auto& tree : trees_) list << tree.get();
  return list;
}

QString NodesScreen::title() const { return localizerOf(context_)->translate(QStringLiteral("nodes_title")); }

QString NodesScreen::notice() const { return remoteText("nodes_notice_bar"); }

bool NodesScreen::showCountryButton() const {
  return !countryButtonHidden(remoteText("country_icon_hidden"), countryCode());
}

int NodesScreen::countryIcon() const { return homeServices().menuIconForRoute(QStringLiteral("country")); }

bool NodesScreen::fetching() const {
  const auto api = serviceLocator().get<ApiClient>();
  return api && api->fetchInProgress.value(QStringLiteral("node_list"));
}

void NodesScreen::nodesScreenInitState() { spawn(refreshAfterConfig(QPointer<NodesScreen>(this))); }

// The screen can be closed while the configuration loads; the QPointer is then null and the lists
// are left alone. During the second wait the local shared pointer holds the service, and the
// screen is not touched again.
QCoro::Task<void> NodesScreen::refreshAfterConfig(QPointer<NodesScreen> screen) {
  RefreshConfigOptions options;
  options.maxAgeMs = kListAgeMs;
  co_await refreshServerConfig(options);
  if (!screen) co_return;
  const auto nodes = screen->context_ ? nodeServiceOf(*screen->context_) : nullptr;
  if (!nodes) co_return;
  RefreshNodeListOptions lists;
  lists.maxAgeMs = kListAgeMs;
  co_await nodes->refreshNodeList(lists);
}

void NodesScreen::openNodesNoticeLink() {
  LinkOptions options;
  options.type = QStringLiteral("launch_url_nodes_notice_bar");
  spawn(openLink(appConfig().remoteValue(QStringLiteral("nodes_notice_bar_link")), options));
}

void NodesScreen::showCountryLocationDialog() { spawn(askForCountry(QPointer<NodesScreen>(this))); }

QCoro::Task<void> NodesScreen::askForCountry(QPointer<NodesScreen> screen) {
  if (!screen) co_return;
  const auto localizer = localizerOf(screen->context_);
  const QString code = countryCode();
  const QString name = homeServices().countryNameForCode(*localizer);
  const QVariant result = co_await showDialog(buildCountryLocationDialog(*localizer, code, name), {}, screen->context_);
  // An empty result converts to false and ends here like a refusal. From here on only the root
  // navigator is used, so the screen may be gone by now.
  if (result.toBool() != true) co_return;
  openRoute(QStringLiteral("country"), rootNavigatorKey().currentContext());
}

void registerNodesScreen() {
  registerScreen(QStringLiteral("nodes"), [](const RouteArguments& arguments) {
    // A missing "initialTab" converts to 0, the first tab.
    auto state = std::make_unique<NodesScreen>(rootNavigatorKey().currentContext(),
                                               arguments.values.value(QStringLiteral("initialTab")).toInt());
    state->nodesScreenInitState();
    ScreenPage page;
    page.source = QUrl(QStringLiteral("qrc:/lib/tunnel/NodesScreen.qml"));
    // The raw pointer has to be taken before the move below, which leaves the local pointer null
    // and makes the page the owner.
    page.properties.insert(QStringLiteral("screenState"), QVariant::fromValue<QObject*>(state.get()));
    page.state = std::move(state);
    return page;
  });
}

}  // namespace morvaleq
