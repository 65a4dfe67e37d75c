// Reading a large node list, and the stored user's way in and out of its form.
#include <benchmark/benchmark.h>

#include "lib/server/node.h"
#include "lib/server/user.h"

using namespace morvaleq;

namespace {

// Taking std::string parts lets literals and built strings mix in one braced list: join({"n", "7",
// ".example.net"}) gives "n7.example.net".
std::string join(std::initializer_list<std::string> parts) {
  std::string text;
  for (const auto& part : parts) text += part;
  return text;
}

// A node-list reply as the server sends it: numbers partly as texts.
std::string nodeReplyText(int count) {
  ordered_json nodes = ordered_json::array();
  for (int i = 0; i < count; ++i) {
    // The low byte of the address; with i / 256 as the next byte, node 9999 gets 10.0.39.15.
    // Addresses under "ip" stay distinct up to 65536 nodes, while those under "status_ip" repeat
    // after 256.
    const std::string n = std::to_string(i), low = std::to_string(i % 256);
    // The field forms vary with i so that the reader meets its different cases: "status_ip" is
    // empty when i divides by 3, "max_online" is the text "250" for odd i and the number 250 for
    // even, and "disable" is a text where "ipv6_enable" is a real boolean.
    nodes.push_back({{"id", n},
                     {"name", join({"Node ", n})},
                     {"host", join({"n", n, ".example.net"})},
                     {"ip", join({"10.0.", std::to_string(i / 256 % 256), ".", low})},
                     {"status_ip", i % 3 == 0 ? std::string() : join({"10.1.0.", low})},
                     {"port", "443"},
                     {"region", i % 2 ? "jp" : "us"},
                     {"provider", "aws"},
                     {"max_online", i % 2 ? ordered_json("250") : ordered_json(250)},
                     {"ipv6_enable", i % 4 == 0},
                     {"disable", "false"},
                     {"ms", 1714564800000LL + i}});
  }
  return ordered_json{{"status", "ok"}, {"nodes", {{"vip", nodes}}}}.dump();
}

void BM_NodeFromJson10000(benchmark::State& state) {
  // Parsed once, ahead of the timed loop, so that only the conversion to Node is measured. `nodes`
  // refers into `reply`, which must therefore outlive the loop.
  const ordered_json reply = ordered_json::parse(nodeReplyText(10000));
  const ordered_json& nodes = reply["nodes"]["vip"];
  const std::optional<QString> group = QStringLiteral("vip");
  for (auto _ : state) {
    std::vector<Node> list;
    // Keeps regrowth of the vector out of the time; freeing the list at the end of each pass is
    // still in it.
    list.reserve(nodes.size());
    for (const auto& item : nodes) list.push_back(nodeFromJson(item, group));
    benchmark::DoNotOptimize(list.data());
  }
}
BENCHMARK(BM_NodeFromJson10000)->Unit(benchmark::kMillisecond);

// The same list including the decoding of the reply text.
void BM_NodeReplyDecodeAndRead10000(benchmark::State& state) {
  const std::string text = nodeReplyText(10000);
  const std::optional<QString> group = QStringLiteral("vip");
  for (auto _ : state) {
    const ordered_json reply = ordered_json::parse(text);
    // Not reserved, unlike in BM_NodeFromJson10000, so the gap between the two results holds the
    // vector's growth as well as the parsing.
    std::vector<Node> list;
    for (const auto& item : reply["nodes"]["vip"]) list.push_back(nodeFromJson(item, group));
    benchmark::DoNotOptimize(list.data());
  }
}
BENCHMARK(BM_NodeReplyDecodeAndRead10000)->Unit(benchmark::kMillisecond);

// A signed-in user with five devices, as stored.
ordered_json storedUser() {
  // The ids run from 40 to 44; the third, 42, is the id of the reply's own "token".
  ordered_json tokens = ordered_json::array();
  for (int i = 0; i < 5; ++i)
    tokens.push_back({{"id", 40 + i},
                      {"device", "mac"},
                      {"platform", "macos"},
                      {"device_name", join({"Ann's Mac ", std::to_string(i)})},
                      {"device_model", "MacBookPro18,3"},
                      {"device_os_version", "14.4.1"},
                      {"last_used", "2024-04-30 10:00:00"}});
  const ordered_json reply = {
      {"status", "ok"},
      {"token", {{"id", 42}, {"token", "0123456789abcdef0123456789abcdef"}}},
      {"user",
       {{"app", "morvaleq"},
        {"uid", "1001"},
        {"oid", "o-7"},
        {"name", "ann@example.com"},
        {"access", {{"type", "vip"}}},
        {"roles", "admin,vip"},
        {"score", "155"},
        {"endtime", "2024-06-01 00:00:00"},
        {"allflow", "1073741824"},
        {"initime", "2024-01-02 03:04:05"}}},
      {"tokens", tokens}};
  // Goes through the reply reader first, so that the result has the layout userToJson writes,
  // which readUserFromStore is then given.
  return userToJson(readUserFromStatus(reply));
}

void BM_StoredUserRoundTrip(benchmark::State& state) {
  const ordered_json stored = storedUser();
  for (auto _ : state) {
    const ordered_json form = userToJson(readUserFromStore(stored));
    benchmark::DoNotOptimize(&form);
  }
}
BENCHMARK(BM_StoredUserRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
