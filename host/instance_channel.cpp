#include "host/instance_channel.h"

#include <unistd.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QUrl>

#include "platform/core/bounded_json.h"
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
  // Qt's reader alone would take 1024 levels; a text from outside gets the app's limit.
  if (!jsonNestingError(std::string_view(line.constData(), line.size())).empty()) return std::nullopt;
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

InstanceChannel::InstanceChannel(QString path) : path_(std::move(path)) {}

QString InstanceChannel::socketPath() {
  // The runtime folder belongs to the user alone (mode 0700), so no other user reaches the socket.
  const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  return QDir(runtime).filePath(QStringLiteral("morvaleq-instance"));
}

void LaunchForwarder::start(const LaunchRequest& request, qint64 deadlineMs, const QString& path) {
  QJsonObject message;
  if (request.link)
    message.insert(QStringLiteral("link"), *request.link);
  else
    message.insert(QStringLiteral("reopen"), true);
  message_ = QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
  connect(&socket_, &QLocalSocket::connected, this, [this] {
    connected_ = true;
    socket_.write(message_);
  });
  connect(&socket_, &QLocalSocket::readyRead, this, &LaunchForwarder::readAnswer);
  connect(&socket_, &QLocalSocket::errorOccurred, this, [this](QLocalSocket::LocalSocketError error) {
    // Only a socket that is absent or refuses connections has no instance behind it.
    const bool nobody = !connected_ && (error == QLocalSocket::ServerNotFoundError ||
                                        error == QLocalSocket::ConnectionRefusedError);
    if (socket_.canReadLine())
      readAnswer();  // the answer came just before the close
    else
      finish(nobody ? ForwardOutcome::NoInstance : ForwardOutcome::NotAnswering);
  });
  deadline_ = Timer::oneShot(deadlineMs, this, [this] { finish(ForwardOutcome::NotAnswering); });
  socket_.connectToServer(path);
}

void LaunchForwarder::readAnswer() {
  if (!socket_.canReadLine()) return;
  const QByteArray answer = socket_.readLine(64).trimmed();
  finish(answer == "ok" ? ForwardOutcome::Delivered
         : answer == "error" ? ForwardOutcome::Refused
                             : ForwardOutcome::NotAnswering);
}

void LaunchForwarder::finish(ForwardOutcome outcome) {
  if (done_) return;
  done_ = true;
  deadline_.cancel();
  socket_.abort();
  emit finished(outcome);
}

ForwardOutcome InstanceChannel::forwardToRunningInstance(const LaunchRequest& request, qint64 deadlineMs,
                                                         const QString& path) {
  LaunchForwarder forwarder;
  std::optional<ForwardOutcome> outcome;
  QEventLoop loop;
  QObject::connect(&forwarder, &LaunchForwarder::finished, &loop, [&](ForwardOutcome value) {
    outcome = value;
    loop.quit();
  });
  forwarder.start(request, deadlineMs, path);
  if (!outcome) loop.exec();
  return *outcome;
}

InstanceChannel::ListenOutcome InstanceChannel::listen() {
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, &InstanceChannel::accept, Qt::UniqueConnection);
  // An instance that answers, however slowly, keeps its socket. Asked first:
  // a listen with access options renames its new socket over the path.
  if (xpc::unixSocketAccepts(QFile::encodeName(path_).toStdString())) return ListenOutcome::HeldByRunningInstance;
  if (server_.listen(path_)) return ListenOutcome::Listening;
  // The file of an instance that ended without closing it.
  QLocalServer::removeServer(path_);
  return server_.listen(path_) ? ListenOutcome::Listening : ListenOutcome::Failed;
}

void InstanceChannel::accept() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    const auto peer = xpc::peerCredentials(int(socket->socketDescriptor()));
    if (!peer || peer->uid != ::getuid() || deadlines_.size() >= std::size_t(kMaxLaunchConnections)) {
      socket->abort();
      continue;
    }
    connect(socket, &QLocalSocket::disconnected, this, [this, socket] { deadlines_.erase(socket); });
    deadlines_.emplace(socket,
                       Timer::oneShot(kLaunchMessageDeadlineMs, socket, [socket] { socket->abort(); }));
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
