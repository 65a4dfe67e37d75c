// The one client of the service's server.
#pragma once

#include <QObject>

namespace morvaleq {

class ApiClient : public QObject {
  Q_OBJECT
 public:
  ApiClient() = default;
};

}  // namespace morvaleq
