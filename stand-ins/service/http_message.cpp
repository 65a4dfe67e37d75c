/*
 * Reads HTTP/1.x requests piece by piece and turns replies into bytes. A caller passes whatever
 * arrived to feed(), which gathers it up to the blank line, has parseHead() check the head once,
 * and then waits for as many body bytes as Content-Length announced. The first state other than
 * Incomplete is final, so one reader serves one request, and the next request needs a new reader
 * that starts with rest().
 */
#include "stand-ins/service/http_message.h"

#include <algorithm>

namespace morvaleq::standin {

// An absent header and one with an empty value both give an empty result, so callers cannot tell
// them apart.
QByteArray headerValue(const HeaderList& headers, const QByteArray& name) {
  for (const auto& [key, value] : headers)
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  return {};
}

HttpRequestReader::State HttpRequestReader::feed(const QByteArray& bytes) {
  if (state_ != State::Incomplete) return state_;
  buffer_.append(bytes);
  if (!headDone_) {
    const qsizetype end = buffer_.indexOf("\r\n\r\n");
    if (end < 0) {
      // No blank line yet, so the whole buffer counts as head. The check on `end` further down
      // covers a long head whose blank line came in the same piece.
      if (buffer_.size() > kMaxHeaderBytes) {
        problem_ = QStringLiteral("request head too large");
        return state_ = State::TooLarge;
      }
      return state_;
    }
    if (end > kMaxHeaderBytes) {
      problem_ = QStringLiteral("request head too large");
      return state_ = State::TooLarge;
    }
    const State head = parseHead(buffer_.left(end));
    // Incomplete from parseHead() means that the head is good and only the body is outstanding.
    if (head != State::Incomplete) return state_ = head;
    // Drops the head and its four terminator bytes, so that the buffer now starts with the body.
    buffer_.remove(0, end + 4);
    headDone_ = true;
  }
  // Without a Content-Length, bodyLength_ is 0 and the request completes at once with an empty
  // body.
  if (buffer_.size() < bodyLength_) return state_;
  request_.body = buffer_.left(bodyLength_);
  buffer_.remove(0, bodyLength_);
  return state_ = State::Complete;
}

HttpRequestReader::State HttpRequestReader::parseHead(const QByteArray& head) {
  const QList<QByteArray> lines = head.split('\n');
  const QList<QByteArray> start = lines.front().chopped(lines.front().endsWith('\r') ? 1 : 0).split(' ');
  // Two spaces in a row make an empty fourth part, so "GET  / HTTP/1.1" is malformed.
  if (start.size() != 3 || start[0].isEmpty() || start[1].isEmpty() || !start[2].startsWith("HTTP/1.")) {
    problem_ = QStringLiteral("malformed request line");
    return State::Malformed;
  }
  request_.method = start[0];
  request_.target = start[1];
  request_.version = start[2];
  for (qsizetype i = 1; i < lines.size(); ++i) {
    QByteArray line = lines[i];
    if (line.endsWith('\r')) line.chop(1);
    const qsizetype colon = line.indexOf(':');
    // Refuses a line without a colon (-1) and one with an empty name (0).
    if (colon <= 0) {
      problem_ = QStringLiteral("malformed header line");
      return State::Malformed;
    }
    request_.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
  }
  if (!headerValue(request_.headers, "Transfer-Encoding").isEmpty()) {
    problem_ = QStringLiteral("transfer encodings are not supported");
    return State::Unsupported;
  }
  const QByteArray length = headerValue(request_.headers, "Content-Length");
  if (!length.isEmpty()) {
    // Twelve digits at most keep the number within qint64, and the digit test rules out signs and
    // spaces, so the conversion below cannot fail.
    if (length.size() > 12 ||
        !std::all_of(length.begin(), length.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      problem_ = QStringLiteral("malformed Content-Length");
      return State::Malformed;
    }
    bodyLength_ = length.toLongLong();
    if (bodyLength_ > kMaxBodyBytes) {
      problem_ = QStringLiteral("request body too large");
      return State::TooLarge;
    }
  }
  return State::Incomplete;
}

QByteArray standardReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 413:
      return "Payload Too Large";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "Status";
  }
}

QByteArray serializeReply(const HttpReply& reply) {
  QByteArray bytes =
      "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' +
      (reply.reasonPhrase.isEmpty() ? standardReasonPhrase(reply.status) : reply.reasonPhrase) + "\r\n";
  if (!reply.contentType.isEmpty()) bytes += "Content-Type: " + reply.contentType + "\r\n";
  // A five-byte body gives length 5 when nothing is announced. An announced 100 is sent as it
  // stands, so that the client waits for 95 bytes more, and -1 leaves the header out.
  const qint64 length = reply.announcedLength.value_or(reply.body.size());
  if (length >= 0) bytes += "Content-Length: " + QByteArray::number(length) + "\r\n";
  bytes += reply.keepOpen ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  for (const auto& [name, value] : reply.headers) bytes += name + ": " + value + "\r\n";
  bytes += "\r\n";
  bytes += reply.body;
  return bytes;
}

}  // namespace morvaleq::standin
