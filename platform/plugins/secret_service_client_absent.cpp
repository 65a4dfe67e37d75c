// Built without libsecret: there is no Secret Service to reach, and the
// secure store keeps to its private file.
#include "platform/plugins/secret_service_client.h"

namespace morvaleq::plugins {

namespace {
SecretServiceReply notBuiltIn() {
  return {SecretServiceReply::Status::Failed, std::nullopt, QStringLiteral("built without libsecret")};
}
}  // namespace

struct SecretServiceClient::Handle {};

SecretServiceClient::SecretServiceClient(qint64 deadlineMs) : deadlineMs_(deadlineMs) {}
SecretServiceClient::~SecretServiceClient() = default;

QCoro::Task<SecretServiceReply> SecretServiceClient::connect() { co_return notBuiltIn(); }
QCoro::Task<SecretServiceReply> SecretServiceClient::lookup(QString, QString) { co_return notBuiltIn(); }
QCoro::Task<SecretServiceReply> SecretServiceClient::store(QString, QString, QString) {
  co_return notBuiltIn();
}
QCoro::Task<SecretServiceReply> SecretServiceClient::clear(QString, QString) { co_return notBuiltIn(); }

}  // namespace morvaleq::plugins
