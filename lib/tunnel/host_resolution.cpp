#include "lib/tunnel/host_resolution.h"

#include <netdb.h>
#include <sys/socket.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QThreadPool>

#include "platform/core/async.h"

namespace morvaleq {

namespace {

// Blocking; runs on a worker thread.
std::optional<QString> systemLookup(const QByteArray& name) {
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

AddressLookup& installedLookup() {
  static AddressLookup lookup;
  return lookup;
}

}  // namespace

void setAddressLookup(AddressLookup lookup) { installedLookup() = std::move(lookup); }

QCoro::Task<QString> resolveFirstAddress(QString name) {
  if (name.isEmpty()) co_return name;
  Completer<std::optional<QString>> answer;
  const QByteArray encoded = name.toUtf8();
  // Taken on the event loop's thread: the worker never reads the installed one.
  AddressLookup lookup = installedLookup() ? installedLookup() : AddressLookup(systemLookup);
  QThreadPool::globalInstance()->start([encoded, answer, lookup = std::move(lookup)]() {
    std::optional<QString> address = lookup(encoded);
    // The completer belongs to the event loop's thread; a late answer finds it completed.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [answer, address]() mutable { answer.complete(address); },
        Qt::QueuedConnection);
  });
  // A resolver that hangs leaves its worker blocked, never the caller.
  const std::optional<std::optional<QString>> address =
      co_await withTimeout(answer.future(), kHostResolutionDeadlineMs);
  co_return address&&* address ? **address : name;
}

}  // namespace morvaleq
