// A client of the desktop's Secret Service (org.freedesktop.secrets) on the
// session bus, through libsecret: text values under an account and a key.
//
// Every call ends within its deadline on the clock service; a late answer is
// cancelled and counts as TimedOut. GLib's answers arrive on the thread's
// event loop, so the client is used from the main thread only. Built without
// libsecret, it never connects.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>

namespace morvaleq::plugins {

struct SecretServiceReply {
  enum class Status { Ok, Failed, TimedOut };
  Status status = Status::Ok;
  // What a lookup found; nothing when the key is absent.
  std::optional<QString> value;
  // Why it failed; never holds a secret value.
  QString error;

  bool ok() const { return status == Status::Ok; }
};

class SecretServiceClient {
 public:
  explicit SecretServiceClient(qint64 deadlineMs);
  ~SecretServiceClient();
  SecretServiceClient(const SecretServiceClient&) = delete;
  SecretServiceClient& operator=(const SecretServiceClient&) = delete;

  // Reaches the service and opens a session with it; the other calls need it.
  QCoro::Task<SecretServiceReply> connect();
  QCoro::Task<SecretServiceReply> lookup(QString account, QString key);
  QCoro::Task<SecretServiceReply> store(QString account, QString key, QString value);
  QCoro::Task<SecretServiceReply> clear(QString account, QString key);

 private:
  struct Handle;
  qint64 deadlineMs_;
  std::unique_ptr<Handle> handle_;
};

}  // namespace morvaleq::plugins
