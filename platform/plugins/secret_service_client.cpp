// The client's side of the Secret Service: it decides whether there is a
// service to ask at all, and only then loads the module that speaks to it,
// so that a process without a session bus maps none of libsecret and GIO.
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>
#include <mutex>

#include "platform/core/modules.h"
#include "platform/plugins/secret_service_backend.h"
#include "platform/plugins/secret_service_client.h"

namespace morvaleq::plugins {

namespace {

SecretServiceReply secretServiceFailure(const QString& why) {
  return {SecretServiceReply::Status::Failed, std::nullopt, why};
}

// Without an address GLib would try to start a bus of its own.
QString sessionBusMissing() {
  if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return {};
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"))) return {};
  return QStringLiteral("no session bus");
}

// GLib delivers its answers through the default main context, which Qt's
// event loop runs only when it is GLib's own.
QString glibLoopMissing() {
  QCoreApplication* application = QCoreApplication::instance();
  if (!application || QThread::currentThread() != application->thread())
    return QStringLiteral("not on the main thread of an application");
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  if (!dispatcher || !dispatcher->inherits("QEventDispatcherGlib"))
    return QStringLiteral("the event loop does not run GLib's sources");
  return {};
}

MorvaleqSecretServiceBackend backendFactory() {
  static MorvaleqSecretServiceBackend factory = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    static const PlatformModule module(MORVALEQ_SECRET_MODULE_NAME,
                                       QStringLiteral("the Secret Service is not reached"));
    factory = reinterpret_cast<MorvaleqSecretServiceBackend>(module.resolve("morvaleqSecretServiceBackend"));
  });
  return factory;
}

}  // namespace

struct SecretServiceClient::Handle {
  std::unique_ptr<SecretServiceBackend> backend;
  bool connected = false;
};

SecretServiceClient::SecretServiceClient(qint64 deadlineMs) : deadlineMs_(deadlineMs) {}

SecretServiceClient::~SecretServiceClient() = default;

QCoro::Task<SecretServiceReply> SecretServiceClient::connect() {
  if (handle_ && handle_->connected) co_return SecretServiceReply{};
  if (!handle_) {
    QString missing = sessionBusMissing();
    if (missing.isEmpty()) missing = glibLoopMissing();
    if (!missing.isEmpty()) co_return secretServiceFailure(missing);
    const MorvaleqSecretServiceBackend factory = backendFactory();
    if (!factory) co_return secretServiceFailure(QStringLiteral("the Secret Service module is missing"));
    handle_ = std::make_unique<Handle>();
    handle_->backend.reset(factory(deadlineMs_));
  }
  const SecretServiceReply reply = co_await handle_->backend->connect();
  handle_->connected = reply.ok();
  co_return reply;
}

QCoro::Task<SecretServiceReply> SecretServiceClient::lookup(QString account, QString key) {
  if (!handle_ || !handle_->connected) co_return secretServiceFailure(QStringLiteral("not connected"));
  const SecretServiceReply reply = co_await handle_->backend->lookup(std::move(account), std::move(key));
  co_return reply;
}

QCoro::Task<SecretServiceReply> SecretServiceClient::store(QString account, QString key, QString value) {
  if (!handle_ || !handle_->connected) co_return secretServiceFailure(QStringLiteral("not connected"));
  const SecretServiceReply reply =
      co_await handle_->backend->store(std::move(account), std::move(key), std::move(value));
  co_return reply;
}

QCoro::Task<SecretServiceReply> SecretServiceClient::clear(QString account, QString key) {
  if (!handle_ || !handle_->connected) co_return secretServiceFailure(QStringLiteral("not connected"));
  const SecretServiceReply reply = co_await handle_->backend->clear(std::move(account), std::move(key));
  co_return reply;
}

}  // namespace morvaleq::plugins
