// The server's replies as the reply handling reads them, then as the records
// read a reply: any status, Content-Type and body gives a reply map or a
// format error, never a crash.
//
// Input: one byte of flags (bit 0 text reply, bit 1 raw reply, bits 2-7 pick
// the status), the Content-Type up to the first "\n", then the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "lib/core/service_locator.h"
#include "lib/server/api_client.h"
#include "lib/server/api_errors.h"
#include "lib/server/node.h"
#include "lib/server/plan.h"
#include "lib/server/user.h"
#include "platform/plugins/package_info.h"

namespace {

constexpr int kStatuses[] = {200, 204, 299, 301, 400, 401, 403, 404, 429, 500, 502, 503};

void readRecords(const morvaleq::ordered_json& reply) {
  using namespace morvaleq;
  readUserFromStatus(reply);
  readGuestUser(reply);
  readUserFromStore(jsonAt(reply, "data"));
  const ordered_json& data = jsonAt(reply, "data");
  if (!data.is_object()) return;
  for (const auto& [key, value] : data.items()) {
    if (!value.is_array()) continue;
    for (const ordered_json& item : value) {
      if (!item.is_object()) continue;
      nodeToJson(nodeFromJson(item, fromStd(key)));
      planToJson(readPlan(item));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace morvaleq;
  // The version and the bundle identifier that the readers ask the package information for.
  static const bool packaged = [] {
    serviceLocator().registerSingleton(
        std::make_shared<plugins::PackageInfo>(plugins::PackageInfo{"Morvaleq", "com.morvaleq.mac", "1.6.0", "160"}));
    return true;
  }();
  (void)packaged;
  if (size < 1) return 0;
  const std::uint8_t flags = data[0];
  const QByteArray rest(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
  const qsizetype lineEnd = rest.indexOf('\n');
  HttpResponse response;
  response.status = kStatuses[(flags >> 2) % std::size(kStatuses)];
  response.reasonPhrase = "Reason";
  response.contentType = lineEnd < 0 ? QByteArray() : rest.left(lineEnd);
  response.body = lineEnd < 0 ? rest : rest.mid(lineEnd + 1);
  const bool textReply = flags & 1;
  const bool rawReply = flags & 2;

  std::optional<ordered_json> decoded;
  try {
    decoded = decodeReplyBody(response, textReply);
  } catch (const FormatError&) {
    return 0;
  }
  if (decoded && !decoded->is_object()) std::abort();
  const ordered_json reply = shapeReply(response, std::move(decoded), rawReply);
  if (!reply.is_object()) std::abort();
  if (!rawReply && !reply.contains("data") && !reply.contains("error")) std::abort();
  readRecords(reply);
  dumpJson(reply);
  return 0;
}
