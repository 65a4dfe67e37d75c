// What the Secret Service module (libsecret and GLib's D-Bus, loaded only
// when a session bus is there to be asked) gives the client: one connection
// to the service and the calls on it, each ending within the deadline.
#pragma once

#include <QCoro/QCoroTask>
#include <QtGlobal>

#include "platform/plugins/secret_service_client.h"

#define MORVALEQ_SECRET_MODULE_NAME "libMorvaleqSecretService.so"

namespace morvaleq::plugins {

class SecretServiceBackend {
 public:
  virtual ~SecretServiceBackend() = default;
  virtual QCoro::Task<SecretServiceReply> connect() = 0;
  virtual QCoro::Task<SecretServiceReply> lookup(QString account, QString key) = 0;
  virtual QCoro::Task<SecretServiceReply> store(QString account, QString key, QString value) = 0;
  virtual QCoro::Task<SecretServiceReply> clear(QString account, QString key) = 0;
};

}  // namespace morvaleq::plugins

extern "C" {
// The module's one export: a backend of its own for each client.
using MorvaleqSecretServiceBackend = morvaleq::plugins::SecretServiceBackend* (*)(qint64 deadlineMs);
}
