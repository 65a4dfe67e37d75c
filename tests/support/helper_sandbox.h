// A system root of its own for tests of the real helper: the stand-in helper
// blessed from the build's bundle, started on demand by the service manager,
// its requests read back from its record file. Every helper it started is
// killed at the end.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>

namespace morvaleq::testing {

struct RecordedRequest {
  QString selector;
  QStringList arguments;
  bool operator==(const RecordedRequest&) const = default;
};

// What the helper's record shows of a secret argument: the mark of the
// secret, not the secret (see stand-ins/helper/README.md).
QString redactedInRecord(const QString& secret);

class HelperSandbox {
 public:
  HelperSandbox();
  ~HelperSandbox();

  QString root() const { return dir_.path(); }
  QString toolPath() const;
  // Environment for helpers started from now on (see stand-ins/helper/README.md).
  void setHelperEnvironment(const char* name, const QString& value);
  // Blesses the bundle's helper under the root, as an authorised user would.
  void installHelper();

  QList<QJsonObject> records() const;
  QList<qint64> helperPids() const;  // in the order they started
  QList<RecordedRequest> requestsOf(qint64 pid) const;
  // Runs the event loop until the records satisfy `condition` (real time).
  bool waitForRecords(const std::function<bool(const QList<QJsonObject>&)>& condition, int timeoutMs = 5000);
  bool waitForHelpers(int count, int timeoutMs = 5000);
  // Kills a helper as a crash would and waits until it is gone.
  void kill(qint64 pid);
  bool waitUntilGone(qint64 pid, int timeoutMs = 5000);

 private:
  QTemporaryDir dir_;
  QString recordPath_;
  QList<QByteArray> variables_;
};

}  // namespace morvaleq::testing
