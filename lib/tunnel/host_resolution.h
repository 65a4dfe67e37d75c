// The system's name resolution, off the event loop.
#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

namespace morvaleq {

// How long a lookup may take on the clock service; a resolver that has not
// answered by then counts as a failed lookup.
inline constexpr qint64 kHostResolutionDeadlineMs = 5000;

// The textual form of the first address that `name` resolves to, for any
// address family; `name` itself when the lookup fails, yields nothing or
// misses its deadline. Nothing is logged.
QCoro::Task<QString> resolveFirstAddress(QString name);

// A blocking lookup of the first address, run on a pool thread. Tests put one
// in place of the system's; nullptr restores it.
using AddressLookup = std::function<std::optional<QString>(const QByteArray& name)>;
void setAddressLookup(AddressLookup lookup);

}  // namespace morvaleq
