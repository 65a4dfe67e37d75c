// Later launches of Morvaleq reach the running one over a per-user local
// socket in the user's runtime folder: a launch with a URL hands over the
// link, a launch without one asks the running instance to reopen. A launch
// never becomes a second instance beside one that holds the socket.
#pragma once

#include <QByteArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>

#include "platform/core/clock.h"

namespace morvaleq::host {

// How long a second launch waits for a running instance that is busy.
inline constexpr qint64 kSecondLaunchDeadlineMs = 20000;
// A later launch sends its one message as it connects; a connection that has
// not within this time is closed.
inline constexpr qint64 kLaunchMessageDeadlineMs = 5000;
// Connections of later launches at once; further ones are closed at once.
inline constexpr int kMaxLaunchConnections = 8;

struct LaunchRequest {
  std::optional<QString> link;  // none: a reopen
};

// The link among the program's arguments: the first one with a scheme.
LaunchRequest launchRequestFromArguments(const QStringList& arguments);

// The request of one message line of a later launch: {"link": text} or
// {"reopen": true}. Nothing for a line that is neither (not a JSON object, too
// deep, a link that is empty or no text).
std::optional<LaunchRequest> readLaunchRequest(const QByteArray& line);

enum class ForwardOutcome {
  Delivered,     // the running instance took the request
  NoInstance,    // nothing holds the socket: no file, or one that refuses connections
  NotAnswering,  // an instance holds the socket but gave no answer in time
  Refused,       // the running instance could not read the request
};

// Hands a request to the running instance on the event loop; the deadline
// runs on the clock service.
class LaunchForwarder : public QObject {
  Q_OBJECT
 public:
  void start(const LaunchRequest& request, qint64 deadlineMs, const QString& path);

 signals:
  void finished(ForwardOutcome outcome);

 private:
  void finish(ForwardOutcome outcome);
  void readAnswer();

  QLocalSocket socket_;
  Timer deadline_;
  QByteArray message_;
  bool connected_ = false;
  bool done_ = false;
};

class InstanceChannel : public QObject {
  Q_OBJECT
 public:
  explicit InstanceChannel(QString path = socketPath());
  static QString socketPath();

  // A second launch: hands the request to the running instance and waits
  // for its answer, at most `deadlineMs`.
  static ForwardOutcome forwardToRunningInstance(const LaunchRequest& request,
                                                 qint64 deadlineMs = kSecondLaunchDeadlineMs,
                                                 const QString& path = socketPath());

  enum class ListenOutcome {
    Listening,
    HeldByRunningInstance,  // another instance answers at the socket; it was left alone
    Failed,
  };
  // The first launch: takes the requests of later launches.
  ListenOutcome listen();
  QString errorString() const { return server_.errorString(); }

 signals:
  void reopenRequested();
  void linkReceived(const QString& link);

 private:
  void accept();
  QString path_;
  // The deadline of each open connection, until it closes. Declared before
  // the server, whose sockets close as it ends and take their entries out.
  std::map<QLocalSocket*, Timer> deadlines_;
  QLocalServer server_;
};

}  // namespace morvaleq::host
