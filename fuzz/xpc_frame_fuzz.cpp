// The XPC frame decoder: any byte stream, cut at any points, gives messages
// that are JSON objects, or a failed stream; never a crash or an allocation
// past the frame cap. Every message goes back out as a frame that decodes to
// the same message.
//
// Input: one byte that picks the chunk size, then the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/xpc/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace morvaleq::xpc;
  if (size < 1) return 0;
  const std::size_t chunk = std::size_t(data[0]) + 1;
  const char* stream = reinterpret_cast<const char*>(data + 1);
  const std::size_t length = size - 1;

  FrameDecoder decoder;
  for (std::size_t at = 0; at < length; at += chunk) {
    const std::size_t take = std::min(chunk, length - at);
    if (!decoder.feed(stream + at, take)) break;
    if (decoder.bufferCapacity() > kMaxFrameBytes) std::abort();
  }
  if (decoder.failed() && decoder.error().empty()) std::abort();
  while (std::optional<json> message = decoder.next()) {
    if (!message->is_object()) std::abort();
    const std::string frame = encodeFrame(*message);
    if (frame.empty()) continue;  // larger than a frame once written out again
    FrameDecoder again;
    if (!again.feed(frame.data(), frame.size())) std::abort();
    const std::optional<json> echoed = again.next();
    if (!echoed || *echoed != *message) std::abort();
  }
  return 0;
}
