// The HTTP layer under the request frame: one client per request, over the
// process's web exchanges (platform/core/web_exchange.h: a connection of its
// own per request, TLS verification always on with the extra trusted roots
// of the deployment settings, redirects only by the request's rule, the cap
// on a reply's body), the failures as the frame's errors, and the retry rule
// of the frame.
#pragma once

#include <QCoro/QCoroTask>
#include <memory>

#include "platform/core/web_exchange.h"

namespace morvaleq {

using HttpRequest = WebRequest;
// A reply of the server, whatever its status; never a failure.
using HttpResponse = WebReply;

class HttpClient {
 public:
  HttpClient() = default;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Aborts this client's reply in flight (no other); later sends fail at once.
  void close() { exchange_->close(); }
  bool isClosed() const { return exchange_->isClosed(); }

  // One exchange. A reply with an HTTP status is returned whatever the status;
  // a failure without one raises ClientError, TlsError or FormatError. A body
  // whose announced or received length passes its cap is a FormatError,
  // raised as soon as that is known; the rest is not read.
  static QCoro::Task<HttpResponse> send(std::shared_ptr<HttpClient> client, HttpRequest request);
  static int exchangesInFlight() { return WebExchange::inFlight(); }
  static void shutDownThreadNetwork() { WebExchange::shutDownThreadNetwork(); }

 private:
  std::shared_ptr<WebExchange> exchange_ = std::make_shared<WebExchange>();
};

// Resends a request whose reply has status 503 (and no other), at most
// `maxRetries` times, waiting 500 ms times 1.5 to the power of the retry's
// index before each (on the clock service). Never retries after an exception.
QCoro::Task<HttpResponse> sendWithRetries(std::shared_ptr<HttpClient> client, HttpRequest request,
                                          int maxRetries);

// Fails with RequestTimeoutError once `timeoutMs` passed (on the clock
// service), closing the client so that nothing stays in flight.
QCoro::Task<HttpResponse> failAfter(QCoro::Task<HttpResponse> exchange, std::shared_ptr<HttpClient> client,
                                    qint64 timeoutMs);

}  // namespace morvaleq
