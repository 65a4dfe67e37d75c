#include "platform/core/tcp_connect.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>

namespace morvaleq {

TcpConnector::TcpConnector(QObject* parent) : QObject(parent) {}

TcpConnector::~TcpConnector() {
  notifier_.reset();
  if (descriptor_ >= 0) ::close(descriptor_);
}

void TcpConnector::start(const QHostAddress& address, quint16 port, Done done) {
  done_ = std::move(done);
  sockaddr_storage storage{};
  socklen_t length = 0;
  bool ok = false;
  if (address.protocol() == QAbstractSocket::IPv4Protocol) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    v4->sin_addr.s_addr = htonl(address.toIPv4Address(&ok));
    length = sizeof(sockaddr_in);
  } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    std::memcpy(&v6->sin6_addr, bytes.c, sizeof(bytes.c));
    bool numeric = false;
    const uint scope = address.scopeId().toUInt(&numeric);
    v6->sin6_scope_id = numeric ? scope : 0;
    length = sizeof(sockaddr_in6);
    ok = true;
  }
  if (!ok) return finish(EINVAL);

  descriptor_ = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (descriptor_ < 0) return finish(errno);
  int result = 0;
  do {
    result = ::connect(descriptor_, reinterpret_cast<const sockaddr*>(&storage), length);
  } while (result < 0 && errno == EINTR);
  if (result == 0) return finish(0);
  if (errno != EINPROGRESS) return finish(errno);

  notifier_ = std::make_unique<QSocketNotifier>(descriptor_, QSocketNotifier::Write);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
    int error = 0;
    socklen_t size = sizeof(error);
    if (::getsockopt(descriptor_, SOL_SOCKET, SO_ERROR, &error, &size) < 0) error = errno;
    finish(error);
  });
}

void TcpConnector::finish(int osError) {
  if (notifier_) {
    // It may be inside its own signal right now.
    notifier_->setEnabled(false);
    notifier_.release()->deleteLater();
  }
  if (osError != 0 && descriptor_ >= 0) {
    ::close(descriptor_);
    descriptor_ = -1;
  }
  Done done = std::move(done_);
  done_ = nullptr;
  if (done) done(osError);
}

bool TcpConnector::handOver(QAbstractSocket& socket) {
  if (descriptor_ < 0) return false;
  const int descriptor = descriptor_;
  descriptor_ = -1;
  if (socket.setSocketDescriptor(descriptor, QAbstractSocket::ConnectedState)) return true;
  ::close(descriptor);
  return false;
}

QString osErrorText(int osError) { return QString::fromLocal8Bit(std::strerror(osError)); }

}  // namespace morvaleq
