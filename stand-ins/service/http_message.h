// A small HTTP/1.1 request reader and reply writer: the stand-in must see the
// request target exactly as the client sent it, byte for byte.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

namespace morvaleq::standin {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

struct HttpRequest {
  QByteArray method;
  QByteArray target;  // as received, never decoded
  QByteArray version;
  HeaderList headers;  // names as received, in order
  QByteArray body;
};

// The first value of a header, matching its name without regard to case.
QByteArray headerValue(const HeaderList& headers, const QByteArray& name);

class HttpRequestReader {
 public:
  // Caps are checked before anything is kept, so a huge announced length
  // never becomes an allocation.
  static constexpr qsizetype kMaxHeaderBytes = 64 * 1024;
  static constexpr qsizetype kMaxBodyBytes = 8 * 1024 * 1024;

  enum class State { Incomplete, Complete, Malformed, TooLarge, Unsupported };

  State feed(const QByteArray& bytes);
  State state() const { return state_; }
  const HttpRequest& request() const { return request_; }
  // What came after the complete request: the start of the client's next one.
  QByteArray rest() const { return state_ == State::Complete ? buffer_ : QByteArray(); }
  QString problem() const { return problem_; }

 private:
  State parseHead(const QByteArray& head);

  State state_ = State::Incomplete;
  QByteArray buffer_;
  bool headDone_ = false;
  qsizetype bodyLength_ = 0;
  HttpRequest request_;
  QString problem_;
};

struct HttpReply {
  int status = 200;
  QByteArray reasonPhrase;  // empty: the usual phrase of the status
  QByteArray contentType;
  HeaderList headers;
  QByteArray body;
  // The Content-Length sent: none for the body's size; -1 sends no length, so
  // that the body ends where the connection closes.
  std::optional<qint64> announcedLength = std::nullopt;
  // "Connection: keep-alive" in place of "Connection: close": the server
  // reads the client's next request on the same connection.
  bool keepOpen = false;
};

inline HttpReply emptyReply(int status) {
  HttpReply reply;
  reply.status = status;
  return reply;
}

QByteArray standardReasonPhrase(int status);
// The reply as sent: status line, Content-Type, Content-Length,
// "Connection: close" (or keep-alive) and the extra headers.
QByteArray serializeReply(const HttpReply& reply);

}  // namespace morvaleq::standin
