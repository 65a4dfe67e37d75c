// The about page ("about"): the brand logo, the running version, what the
// app is for, the update check on request (not in review mode) and, for
// administrators, the diagnostics panel. AboutScreen.qml draws it.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "platform/core/async.h"

namespace morvaleq {

struct ScreenContext;

// The administrators' diagnostics panel at the foot of the page: the QML that
// draws it and the state it draws (handed to it as "panelState").
struct DiagnosticsPanelView {
  QUrl source;
  std::unique_ptr<QObject> state;
};
using DiagnosticsPanelBuilder = std::function<DiagnosticsPanelView(ScreenContext*)>;
// The server access builds the panel; the app installs its builder here.
// Without one the page shows no panel.
void setDiagnosticsPanelBuilder(DiagnosticsPanelBuilder builder);

class AboutScreen : public QObject {
  Q_OBJECT
  // The logo's asset path; empty until it has resolved.
  Q_PROPERTY(QString logo READ buildAboutLogo NOTIFY changed)
  Q_PROPERTY(QString versionText READ versionText NOTIFY changed)
  Q_PROPERTY(bool showUpdateButton READ showUpdateButton CONSTANT)
  // The diagnostics panel for an administrator, when the app has one; empty otherwise.
  Q_PROPERTY(QUrl diagnosticsSource READ diagnosticsSource CONSTANT)
  Q_PROPERTY(QObject* diagnosticsState READ diagnosticsState CONSTANT)

 public:
  // `logo` gives the logo's asset path once resolved; without it the page
  // shows none and waits for none.
  AboutScreen(ScreenContext* context, std::optional<Completer<QString>> logo, QObject* parent = nullptr);

  QString buildAboutLogo() const { return logo_; }
  QString versionText() const;
  bool showUpdateButton() const;
  QUrl diagnosticsSource() const { return diagnostics_.source; }
  QObject* diagnosticsState() const { return diagnostics_.state.get(); }

  Q_INVOKABLE void onCheckUpdateTap();

 signals:
  void changed();

 private:
  ScreenContext* context_;
  QString logo_;
  DiagnosticsPanelView diagnostics_;
};

void registerAboutScreen();

}  // namespace morvaleq
