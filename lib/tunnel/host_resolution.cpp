#include "lib/tunnel/host_resolution.h"

#include <netdb.h>
#include <sys/socket.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QThreadPool>
#include <optional>

#include "platform/core/async.h"

namespace morvaleq {

namespace {

// Blocking; runs on a worker thread.
std::optional<QString> lookUpFirstAddress(const QByteArray& name) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  addrinfo* found = nullptr;
  if (getaddrinfo(name.constData(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
  std::optional<QString> first;
  for (const addrinfo* entry = found; entry && !first; entry = entry->ai_next) {
    if (!entry->ai_addr) continue;
    const QHostAddress address(entry->ai_addr);
    if (!address.isNull()) first = address.toString();
  }
  freeaddrinfo(found);
  return first;
}

}  // namespace

QCoro::Task<QString> resolveFirstAddress(QString name) {
  if (name.isEmpty()) co_return name;
  Completer<std::optional<QString>> answer;
  const QByteArray encoded = name.toUtf8();
  QThreadPool::globalInstance()->start([encoded, answer]() {
    std::optional<QString> address = lookUpFirstAddress(encoded);
    // The completer belongs to the event loop's thread.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [answer, address]() mutable { answer.complete(address); },
        Qt::QueuedConnection);
  });
  const std::optional<QString> address = co_await answer.future();
  co_return address.value_or(name);
}

}  // namespace morvaleq
