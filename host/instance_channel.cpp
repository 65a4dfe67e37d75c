#include "host/instance_channel.h"

#include <unistd.h>

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QUrl>

#include "platform/xpc/unix_socket.h"

namespace morvaleq::host {

namespace {
// A request is one short JSON line; anything longer is not from Morvaleq.
constexpr qint64 kMaxRequestBytes = 64 * 1024;
}  // namespace

LaunchRequest launchRequestFromArguments(const QStringList& arguments) {
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (argument.startsWith(u'-') || !argument.contains(QStringLiteral("://"))) continue;
    if (const QUrl url(argument, QUrl::StrictMode); url.isValid() && !url.scheme().isEmpty())
      return LaunchRequest{argument};
  }
  return LaunchRequest{};
}

std::optional<LaunchRequest> readLaunchRequest(const QByteArray& line) {
  const QJsonDocument document = QJsonDocument::fromJson(line);
  if (!document.isObject()) return std::nullopt;
  const QJsonObject message = document.object();
  if (const auto link = message.constFind(QStringLiteral("link")); link != message.constEnd()) {
    if (!link->isString() || link->toString().isEmpty()) return std::nullopt;
    return LaunchRequest{link->toString()};
  }
  if (message.value(QStringLiteral("reopen")) == QJsonValue(true)) return LaunchRequest{};
  return std::nullopt;
}

QString InstanceChannel::socketPath() {
  // The runtime folder belongs to the user alone (mode 0700), so no other user reaches the socket.
  const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  return QDir(runtime).filePath(QStringLiteral("morvaleq-instance"));
}

bool InstanceChannel::forwardToRunningInstance(const LaunchRequest& request, int timeoutMs) {
  QLocalSocket socket;
  socket.connectToServer(socketPath());
  if (!socket.waitForConnected(timeoutMs)) return false;
  QJsonObject message;
  if (request.link)
    message.insert(QStringLiteral("link"), *request.link);
  else
    message.insert(QStringLiteral("reopen"), true);
  socket.write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
  if (!socket.waitForBytesWritten(timeoutMs)) return false;
  // The running instance confirms once it has taken the request.
  while (!socket.canReadLine())
    if (!socket.waitForReadyRead(timeoutMs)) return false;
  return socket.readLine().trimmed() == "ok";
}

bool InstanceChannel::listen() {
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, &InstanceChannel::accept, Qt::UniqueConnection);
  if (server_.listen(socketPath())) return true;
  // A socket left by an instance that ended without closing it.
  QLocalServer::removeServer(socketPath());
  return server_.listen(socketPath());
}

void InstanceChannel::accept() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    const auto peer = xpc::peerCredentials(int(socket->socketDescriptor()));
    if (!peer || peer->uid != ::getuid()) {
      socket->abort();
      continue;
    }
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxRequestBytes) socket->abort();
        return;
      }
      const std::optional<LaunchRequest> request = readLaunchRequest(socket->readLine(kMaxRequestBytes));
      // A line that is no request is refused, so that its sender does not take it as delivered.
      socket->write(request ? "ok\n" : "error\n");
      socket->flush();
      socket->disconnectFromServer();
      if (!request) return;
      if (request->link)
        emit linkReceived(*request->link);
      else
        emit reopenRequested();
    });
  }
}

}  // namespace morvaleq::host
