// Length-prefixed JSON frames, the messages of an XPC connection: a 4-byte
// big-endian length followed by that many bytes of JSON text.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace morvaleq::xpc {

using json = nlohmann::ordered_json;

// No message of the helper protocol comes near this; a larger length is a
// broken or hostile peer.
inline constexpr std::uint32_t kMaxFrameBytes = 1u << 20;

// A service drops a client that has sent nothing for this long. A client that
// keeps its connection as a session with the service sends a keepalive, a
// message that carries no request, when it has been quiet for the interval.
inline constexpr std::chrono::milliseconds kIdleLimit{30000};
inline constexpr std::chrono::milliseconds kKeepaliveInterval{10000};
json keepaliveMessage();
bool isKeepalive(const json& message);

// The frame of one message; empty when its text would exceed the cap.
std::string encodeFrame(const json& message);

// Cuts a byte stream into messages. The length is checked against the cap
// before any room is made for the body, so a negative or huge length never
// becomes an allocation; once a frame is refused the decoder stays failed.
class FrameDecoder {
 public:
  // Takes bytes as they arrive; returns false once the stream is unusable.
  bool feed(const char* data, std::size_t size);
  // The next complete message, if any.
  std::optional<json> next();

  bool failed() const { return !error_.empty(); }
  // Whether part of a frame has come and the rest is awaited.
  bool midFrame() const { return headerFill_ > 0; }
  const std::string& error() const { return error_; }
  std::size_t bufferCapacity() const { return body_.capacity(); }
  void reset();

 private:
  unsigned char header_[4] = {};
  std::size_t headerFill_ = 0;
  std::size_t expected_ = 0;  // body length of the frame being read
  std::string body_;
  std::string error_;
  std::deque<json> messages_;
};

}  // namespace morvaleq::xpc
