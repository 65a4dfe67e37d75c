// Later launches of Morvaleq reach the running one over a per-user local
// socket in the user's runtime folder: a launch with a URL hands over the
// link, a launch without one asks the running instance to reopen.
#pragma once

#include <QByteArray>
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

namespace morvaleq::host {

struct LaunchRequest {
  std::optional<QString> link;  // none: a reopen
};

// The link among the program's arguments: the first one with a scheme.
LaunchRequest launchRequestFromArguments(const QStringList& arguments);

// The request of one message line of a later launch: {"link": text} or
// {"reopen": true}. Nothing for a line that is neither (not a JSON object, too
// deep, a link that is empty or no text).
std::optional<LaunchRequest> readLaunchRequest(const QByteArray& line);

class InstanceChannel : public QObject {
  Q_OBJECT
 public:
  static QString socketPath();

  // A second launch: hands the request to the running instance. False when
  // none answers.
  static bool forwardToRunningInstance(const LaunchRequest& request, int timeoutMs = 3000);

  // The first launch: takes the requests of later launches.
  bool listen();

 signals:
  void reopenRequested();
  void linkReceived(const QString& link);

 private:
  void accept();
  QLocalServer server_;
};

}  // namespace morvaleq::host
