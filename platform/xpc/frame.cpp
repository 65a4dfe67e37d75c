/*
 * Turns JSON messages into length-prefixed frames and cuts an incoming byte stream back into
 * messages. feed() takes chunks of whatever size arrives, gathers the header and then the body,
 * and queues each parsed object until next() takes it. A refused length or body sets error_, after
 * which feed() accepts nothing more until reset().
 */
#include "platform/xpc/frame.h"

#include <algorithm>
#include <cstring>

#include "platform/core/bounded_json.h"

namespace morvaleq::xpc {

json keepaliveMessage() { return json{{"keepalive", true}}; }

bool isKeepalive(const json& message) {
  // A message with a method counts as a request even if it also carries the keepalive key. value()
  // throws on anything but an object, which is all the decoder queues.
  return !message.contains("method") && message.value("keepalive", json()) == json(true);
}

std::string encodeFrame(const json& message) {
  // The replace handler swaps invalid UTF-8 for the replacement character, where the default one
  // would throw.
  const std::string text = message.dump(-1, ' ', false, json::error_handler_t::replace);
  if (text.size() > kMaxFrameBytes) return {};
  const auto size = static_cast<std::uint32_t>(text.size());
  std::string frame;
  frame.reserve(4 + text.size());
  // Most significant byte first: a text of 300 bytes gets the header 0, 0, 1, 44.
  frame.push_back(char((size >> 24) & 0xff));
  frame.push_back(char((size >> 16) & 0xff));
  frame.push_back(char((size >> 8) & 0xff));
  frame.push_back(char(size & 0xff));
  frame += text;
  return frame;
}

bool FrameDecoder::feed(const char* data, std::size_t size) {
  while (size > 0 && !failed()) {
    // The header itself may arrive in pieces, so headerFill_ keeps its progress across calls.
    if (headerFill_ < 4) {
      const std::size_t take = std::min(size, 4 - headerFill_);
      std::memcpy(header_ + headerFill_, data, take);
      headerFill_ += take;
      data += take;
      size -= take;
      if (headerFill_ < 4) break;
      const std::uint32_t length = (std::uint32_t(header_[0]) << 24) | (std::uint32_t(header_[1]) << 16) |
                                   (std::uint32_t(header_[2]) << 8) | std::uint32_t(header_[3]);
      if (length == 0 || length > kMaxFrameBytes) {
        error_ =
            "frame length " + std::to_string(length) + " is outside 1.." + std::to_string(kMaxFrameBytes);
        break;
      }
      expected_ = length;
      body_.clear();
    }
    const std::size_t take = std::min(size, expected_ - body_.size());
    // Room follows the bytes that came, doubling at most and never past the
    // announced length: a length alone reserves nothing.
    if (body_.size() + take > body_.capacity())
      body_.reserve(std::min(expected_, std::max(body_.size() + take, 2 * body_.capacity())));
    body_.append(data, take);
    data += take;
    size -= take;
    if (body_.size() == expected_) {
      std::string reason;
      json message = parseBoundedJson<json>(body_, &reason);
      if (message.is_discarded() || !message.is_object()) {
        error_ = reason.empty() ? "frame is not a JSON object" : "frame refused: " + reason;
        break;
      }
      messages_.push_back(std::move(message));
      // Ready for the next header, as one chunk may hold several frames.
      headerFill_ = 0;
      expected_ = 0;
      body_.clear();
    }
  }
  return !failed();
}

std::optional<json> FrameDecoder::next() {
  if (messages_.empty()) return std::nullopt;
  json message = std::move(messages_.front());
  messages_.pop_front();
  return message;
}

void FrameDecoder::reset() {
  headerFill_ = 0;
  expected_ = 0;
  body_ = std::string();
  messages_.clear();
  error_.clear();
}

}  // namespace morvaleq::xpc
