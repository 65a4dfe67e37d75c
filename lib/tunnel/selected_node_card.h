// The card on the home screen that shows the selected region with its flag
// and node type and leads to the nodes screen. For a new user with an active
// order and nothing selected it picks a first free region silently, once per
// card; a "free_signup" selection of a user who no longer counts as new is
// dropped. It reads the services at every build.
#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include "lib/server/access.h"
#include "platform/core/clock.h"

namespace morvaleq {

class NodeService;
struct ScreenContext;

class SelectedNodeCard : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool hasRegion READ hasRegion NOTIFY changed)
  Q_PROPERTY(QString regionName READ regionName NOTIFY changed)
  Q_PROPERTY(QString flag READ flag NOTIFY changed)  // asset path of the region's flag
  Q_PROPERTY(bool hasType READ hasType NOTIFY changed)
  Q_PROPERTY(QString badgeImage READ badgeImage NOTIFY changed)
  Q_PROPERTY(QString badgeText READ badgeText NOTIFY changed)
  // No region: a spinner and "region_select" while a test runs, else "not_selected".
  Q_PROPERTY(bool waiting READ waiting NOTIFY changed)
  Q_PROPERTY(QString placeholder READ placeholder NOTIFY changed)
  Q_PROPERTY(int nodesIcon READ nodesIcon NOTIFY changed)
  // Administrators: the selected node's name, whether it is switched off, its provider.
  Q_PROPERTY(bool showNodeLine READ showNodeLine NOTIFY changed)
  Q_PROPERTY(QString nodeName READ nodeName NOTIFY changed)
  Q_PROPERTY(bool nodeDisabled READ nodeDisabled NOTIFY changed)
  Q_PROPERTY(QString nodeProvider READ nodeProvider NOTIFY changed)

 public:
  enum class AutoSelectState {
    None,     // the card has not tried yet
    Running,  // its silent test runs
    Done,     // it tried (or had nothing to try); it never tries again
  };

  explicit SelectedNodeCard(ScreenContext* context, QObject* parent = nullptr);

  AutoSelectState autoSelectState() const { return autoSelectState_; }
  bool hasRegion() const;
  QString regionName() const;
  QString flag() const;
  bool hasType() const;
  QString badgeImage() const;
  QString badgeText() const;
  bool waiting() const;
  QString placeholder() const;
  int nodesIcon() const;
  bool showNodeLine() const;
  QString nodeName() const;
  bool nodeDisabled() const;
  QString nodeProvider() const;

  // The route "nodes" with the selection's type, else the user's.
  Q_INVOKABLE void openNodesForType();
  // The flag did not load: once the brand's flag is known the code counts as failed.
  Q_INVOKABLE void flagFailed();

 signals:
  void changed();

 private:
  std::shared_ptr<NodeService> service() const;
  // The rules that run at every build, then the rebuild.
  void build();
  void clearSelectionFromCard();
  void endCardAutoSelect();

  ScreenContext* context_;
  AutoSelectState autoSelectState_ = AutoSelectState::None;
  QList<Access> orders_;  // as they stood when the card was made
  Timer clearTimer_;
  bool building_ = false;
};

}  // namespace morvaleq
