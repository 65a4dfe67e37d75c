// The failures of an exchange with the server and the errors that endpoint
// methods throw. A failed exchange travels inside reply maps as a local error
// map whose "raw" entry describes the error (`LocalError::toJson`), so that
// host discovery and the host dialog can tell the kinds apart again.
#pragma once

#include <QString>
#include <QStringList>
#include <exception>
#include <optional>
#include <stdexcept>

#include "lib/core/json_values.h"
#include "lib/core/localizer.h"

namespace morvaleq {

// What went wrong locally; each kind has its error code.
enum class LocalErrorKind {
  Timeout,  // the request's own time-out expired: "error_9408"
  Client,   // connection-level: refused, reset, closed, name not found ("error_7408" when it timed out, else
            // "error_7400")
  Tls,      // failed handshake or rejected certificate: "error_9502"
  Other,    // malformed reply, "Host changed", a malformed request: "error_9500"
};

// The errors of the exchange itself. Their texts never hold the request's URL.
class RequestError : public std::runtime_error {
 public:
  RequestError(LocalErrorKind kind, const char* typeName, const QString& detail);
  LocalErrorKind kind() const { return kind_; }
  // The type name as the wire vocabulary spells it ("ClientException", ...).
  QString typeName() const { return typeName_; }
  QString text() const { return QString::fromStdString(what()); }

 private:
  LocalErrorKind kind_;
  QString typeName_;
};

class RequestTimeoutError : public RequestError {
 public:
  explicit RequestTimeoutError(qint64 timeoutMs);
};

class ClientError : public RequestError {
 public:
  explicit ClientError(const QString& detail)
      : RequestError(LocalErrorKind::Client, "ClientException", detail) {}
};

class TlsError : public RequestError {
 public:
  explicit TlsError(const QString& detail)
      : RequestError(LocalErrorKind::Tls, "HandshakeException", detail) {}
};

// A malformed reply body or a request that cannot be built.
class FormatError : public RequestError {
 public:
  explicit FormatError(const QString& detail)
      : RequestError(LocalErrorKind::Other, "FormatException", detail) {}
};

// The plain error of endpoint methods: one message text; "Exception: " and the
// message ("Exception" alone without one).
class PlainError : public std::runtime_error {
 public:
  explicit PlainError(const QString& message = QString());
  QString message() const { return message_; }

 private:
  QString message_;
};

// A reply with "error": "ApiException: ", the reason and " -> " when there is
// one, then the message.
class ApiException : public std::runtime_error {
 public:
  explicit ApiException(QString message, std::optional<QString> reason = std::nullopt);
  QString message() const { return message_; }
  std::optional<QString> reason() const { return reason_; }

 private:
  QString message_;
  std::optional<QString> reason_;
};

// The failure of a request that never had the server's answer: the exchange
// failed on this side (no connection, a time-out, a reply that could not be
// read). Its message is the local error's translated text. Callers that count
// the server's refusals tell it apart from them.
class UnansweredRequestError : public ApiException {
 public:
  using ApiException::ApiException;
};

QString apiExceptionText(const ApiException& error);
// "message" (else the translation of "error_503") and "reason" of an error map.
ApiException apiExceptionFromError(const ordered_json& error);

// The error of a local failure, as "raw" of a local error map holds it:
// {"type": type name, "kind": "timeout"|"client"|"tls"|"other", "text": text}.
struct LocalError {
  LocalErrorKind kind = LocalErrorKind::Other;
  QString typeName;
  QString text;

  // Any exception: the exchange's own errors keep their kind; everything else is "other".
  static LocalError fromException(std::exception_ptr error);
  // Nothing when `raw` is not such a description.
  static std::optional<LocalError> fromJson(const ordered_json& raw);
  ordered_json toJson() const;

  // "error_9408", "error_7408", "error_7400", "error_9502" or "error_9500".
  QString errorCode() const;
};

// {"raw": ..., "reason": text, "message": translation of the code, "error_code": code}.
ordered_json localErrorMap(const LocalError& error);

// The text of the first key that has one in the current language, with the
// placeholders filled; the root view's localizer when there is one, else the
// app's translation files. The last key itself when none has a text.
QString serverText(const QStringList& keys, const TemplateArgs& args = {});
inline QString serverText(const QString& key, const TemplateArgs& args = {}) {
  return serverText(QStringList{key}, args);
}

}  // namespace morvaleq
