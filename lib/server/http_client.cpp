/*
 * Runs HTTP exchanges as coroutines and turns failures without a status into exceptions.
 * sendWithRetries repeats single sends on one client, and failAfter puts a time limit on whatever
 * exchange task it is given, so around a retrying task the limit covers the waits as well.
 */
#include "lib/server/http_client.h"

#include <cmath>
#include <optional>
#include <utility>

#include "lib/server/api_errors.h"
#include "platform/core/async.h"
#include "platform/core/clock.h"

namespace morvaleq {

namespace {

constexpr qint64 kFirstRetryDelayMs = 500;
constexpr double kRetryDelayFactor = 1.5;

}  // namespace

QCoro::Task<HttpResponse> HttpClient::send(std::shared_ptr<HttpClient> client, HttpRequest request) {
  // The exchange is held here too: a client closed meanwhile lets go of nothing in flight.
  const std::shared_ptr<WebExchange> exchange = client->exchange_;
  HttpResponse response = co_await WebExchange::send(exchange, std::move(request));
  switch (response.failure) {
    case WebFailure::None:
      co_return response;
    case WebFailure::Tls:
      throw TlsError(response.errorText);
    case WebFailure::TooLarge:
      throw FormatError(response.errorText);
    case WebFailure::Connection:
    // A closed client ends in the same ClientError as a lost connection.
    case WebFailure::Closed:
      break;
  }
  throw ClientError(response.errorText);
}

QCoro::Task<HttpResponse> sendWithRetries(std::shared_ptr<HttpClient> client, HttpRequest request,
                                          int maxRetries) {
  for (int retry = 0;; ++retry) {
    // The request is copied, not moved, because a later round may send it again.
    HttpResponse response = co_await HttpClient::send(client, request);
    // With `maxRetries` 2 there are at most three sends, with waits of 500 and 750 ms between
    // them; the last 503 is returned as a normal reply.
    if (response.status != 503 || retry >= maxRetries) co_return response;
    co_await clockService().delay(
        qint64(std::llround(kFirstRetryDelayMs * std::pow(kRetryDelayFactor, retry))));
  }
}

QCoro::Task<HttpResponse> failAfter(QCoro::Task<HttpResponse> exchange, std::shared_ptr<HttpClient> client,
                                    qint64 timeoutMs) {
  std::optional<HttpResponse> response = co_await withTimeout(std::move(exchange), timeoutMs);
  if (!response) {
    // Closing is final, so another attempt after a time-out needs a new client.
    client->close();
    throw RequestTimeoutError(timeoutMs);
  }
  co_return std::move(*response);
}

}  // namespace morvaleq
