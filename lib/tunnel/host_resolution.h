// The system's name resolution, off the event loop.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace morvaleq {

// The textual form of the first address that `name` resolves to, for any
// address family; `name` itself when the lookup fails or yields nothing.
// Nothing is logged.
QCoro::Task<QString> resolveFirstAddress(QString name);

}  // namespace morvaleq
