// The about page ("about"): the brand logo, the running version, what the
// app is for, the update check on request (not in review mode) and, for
// administrators, the diagnostics panel. AboutScreen.qml draws it.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include "platform/core/async.h"

namespace morvaleq {

struct ScreenContext;

class AboutScreen : public QObject {
  Q_OBJECT
  // The logo's asset path; empty until it has resolved.
  Q_PROPERTY(QString logo READ buildAboutLogo NOTIFY changed)
  Q_PROPERTY(QString versionText READ versionText NOTIFY changed)
  Q_PROPERTY(bool showUpdateButton READ showUpdateButton CONSTANT)
  // The administrators' diagnostics panel, when the app has one; empty otherwise.
  Q_PROPERTY(QUrl diagnosticsSource READ diagnosticsSource CONSTANT)

 public:
  static inline const QUrl kDiagnosticsPanel{QStringLiteral("qrc:/lib/server/DiagnosticsPanel.qml")};

  AboutScreen(ScreenContext* context, Completer<QString> logo, QObject* parent = nullptr);

  QString buildAboutLogo() const { return logo_; }
  QString versionText() const;
  bool showUpdateButton() const;
  QUrl diagnosticsSource() const { return diagnosticsSource_; }

  Q_INVOKABLE void onCheckUpdateTap();

 signals:
  void changed();

 private:
  ScreenContext* context_;
  QString logo_;
  QUrl diagnosticsSource_;
};

void registerAboutScreen();

}  // namespace morvaleq
