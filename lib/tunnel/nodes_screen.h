// The screen behind the route "nodes": one tab per node type, each a
// NodeTree, the scrolling notice of the remote configuration and the country
// button that leads to the country page. Every build reads the services
// afresh; the lists, the selection and the tests live in the node service.
#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <memory>
#include <optional>
#include <vector>

#include "lib/tunnel/node_tree.h"
#include "lib/ui/dialogs.h"

namespace morvaleq {

class Localizer;
struct ScreenContext;

// The tab that a route's "type" opens: 1 for "regular", 2 for "vip", else 0.
int nodesTabIndexForType(const std::optional<QString>& type);

// One tab: its node type and the translation keys of its label, the first with a text wins.
struct NodesTab {
  QString type;
  QStringList labelKeys;
};
// Three tabs, four for administrators.
QList<NodesTab> nodesTabs(bool signupNodes, bool admin);

// Whether "country_icon_hidden" hides the country button for the current country.
bool countryButtonHidden(const QString& hiddenList, const QString& countryCode);

// Its confirmation opens the country page.
ConfirmDialog buildCountryLocationDialog(const Localizer& localizer, const QString& countryCode,
                                         const QString& countryName);

class NodesScreen : public QObject {
  Q_OBJECT
  Q_PROPERTY(int initialIndex READ initialIndex CONSTANT)
  // Each {"label", "type"}.
  Q_PROPERTY(QVariantList tabs READ tabs NOTIFY changed)
  Q_PROPERTY(QList<QObject*> trees READ trees NOTIFY treesChanged)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString notice READ notice NOTIFY changed)
  Q_PROPERTY(bool showCountryButton READ showCountryButton NOTIFY changed)
  Q_PROPERTY(int countryIcon READ countryIcon NOTIFY changed)
  Q_PROPERTY(bool fetching READ fetching NOTIFY changed)

 public:
  NodesScreen(ScreenContext* context, int initialIndex);
  ~NodesScreen() override;

  int initialIndex() const { return initialIndex_; }
  QVariantList tabs() const;
  QList<QObject*> trees() const;
  QString title() const;
  QString notice() const;
  bool showCountryButton() const;
  int countryIcon() const;
  bool fetching() const;

  // The configuration when older than a minute, then the node lists when
  // older than a minute; neither is waited for.
  void nodesScreenInitState();
  Q_INVOKABLE void openNodesNoticeLink();
  Q_INVOKABLE void showCountryLocationDialog();

 signals:
  void changed();
  void treesChanged();

 private:
  void rebuild();
  QList<NodesTab> currentTabs() const;
  static QCoro::Task<void> refreshAfterConfig(QPointer<NodesScreen> screen);
  static QCoro::Task<void> askForCountry(QPointer<NodesScreen> screen);

  ScreenContext* context_;
  int initialIndex_;
  std::vector<std::unique_ptr<NodeTree>> trees_;
  QStringList treeTypes_;
  std::optional<QString> seenCountry_;
};

void registerNodesScreen();

}  // namespace morvaleq
