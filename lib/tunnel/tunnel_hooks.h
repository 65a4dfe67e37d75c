// What the app's frame calls of the tunnel subsystem's window, tray and node parts,
// and what the tunnel controller reads of the state holders that the root view
// provides. They install their implementation when they exist; until then
// nothing happens. The region names, the node lists and the selection are
// the provided node service's; the current user is the user service's.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>

#include "lib/server/node.h"
#include "lib/server/user.h"

namespace morvaleq {

struct ScreenContext;

class TunnelHooks {
 public:
  virtual ~TunnelHooks() = default;

  // The window title and the tray menu follow the language and the app's name.
  virtual void updateWindowTitleAndTray();
  // The tray icon and the tray menu's status line follow the tunnel state.
  virtual void refreshTray();
  // The region names of the node service that the root view provides.
  virtual QCoro::Task<void> loadRegionNames(QString language);

  // The node under "selected" of the node service's selection in `context`;
  // none when nothing is selected.
  virtual std::optional<Node> selectedNode(const ScreenContext& context);
  // The user service's current user in `context`; none without one.
  virtual std::optional<User> currentUser(const ScreenContext& context);
  // Starts a refresh of the node service's lists in `context` without waiting;
  // `clearIfMissing` drops a selection that the new lists no longer hold.
  virtual void refreshNodeList(const ScreenContext& context, bool clearIfMissing);
  // The repair dialog's result: true repairs the network from `context` and logs "repair_network".
  virtual void confirmRepairNetwork(const QVariant& result, ScreenContext* context);

  // ---------------------------------------------------------------- called by the account service
  // Whether the node service of `context` holds fetched node lists.
  virtual bool hasNodeLists(const ScreenContext& context);
  // The root view's node service checks its selection against the lists
  // (testing the node with `test`; dropping a node that is gone with `clearIfMissing`).
  virtual QCoro::Task<void> reconcileSelection(bool test, bool clearIfMissing);
  // The root view's node service forgets its selection (the stored one too)
  // and takes the tunnel down; never fails.
  virtual QCoro::Task<void> resetSelection();
};

TunnelHooks& tunnelHooks();
void setTunnelHooks(std::shared_ptr<TunnelHooks> hooks);

}  // namespace morvaleq
