#include "platform/core/tcp_connect.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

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

int TcpConnector::takeDescriptor() { return std::exchange(descriptor_, -1); }

TcpStream::TcpStream(int descriptor, std::function<void()> readable, QObject* parent)
    : QObject(parent), descriptor_(descriptor), readable_(std::move(readable)) {
  if (descriptor_ < 0) {
    end(EBADF);
    return;
  }
  reads_ = std::make_unique<QSocketNotifier>(descriptor_, QSocketNotifier::Read);
  QObject::connect(reads_.get(), &QSocketNotifier::activated, this, [this] {
    if (readable_) readable_();
  });
}

TcpStream::~TcpStream() {
  reads_.reset();
  writes_.reset();
  if (descriptor_ >= 0) ::close(descriptor_);
}

QByteArray TcpStream::read(qint64 maxBytes) {
  if (ended_ || maxBytes <= 0) return {};
  char buffer[16 * 1024];
  const size_t wanted = size_t(std::min<qint64>(maxBytes, qint64(sizeof buffer)));
  ssize_t got = 0;
  do {
    got = ::recv(descriptor_, buffer, wanted, 0);
  } while (got < 0 && errno == EINTR);
  if (got > 0) return QByteArray(buffer, qsizetype(got));
  if (got == 0) {
    end(0);
  } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
    end(errno);
  }
  return {};
}

void TcpStream::write(const QByteArray& bytes) {
  if (ended_ || bytes.isEmpty()) return;
  pending_ += bytes;
  flush();
}

void TcpStream::flush() {
  while (!pending_.isEmpty()) {
    const ssize_t sent = ::send(descriptor_, pending_.constData(), size_t(pending_.size()), MSG_NOSIGNAL);
    if (sent > 0) {
      pending_.remove(0, qsizetype(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return end(errno);
    // The system takes the rest once it has room.
    if (!writes_) {
      writes_ = std::make_unique<QSocketNotifier>(descriptor_, QSocketNotifier::Write);
      QObject::connect(writes_.get(), &QSocketNotifier::activated, this, [this] {
        flush();
        if (ended_ && readable_) readable_();
      });
    }
    writes_->setEnabled(true);
    return;
  }
  if (writes_) writes_->setEnabled(false);
}

void TcpStream::close() {
  end(ECANCELED);
  if (descriptor_ >= 0) ::close(std::exchange(descriptor_, -1));
}

void TcpStream::end(int osError) {
  if (ended_) return;
  ended_ = true;
  osError_ = osError;
  pending_.clear();
  // They may be inside their own signals right now.
  if (reads_) reads_->setEnabled(false);
  if (writes_) writes_->setEnabled(false);
}

QString osErrorText(int osError) { return QString::fromLocal8Bit(std::strerror(osError)); }

}  // namespace morvaleq
