// The advertisement feed: the pick of a region's next item over a large feed,
// and a 1 MB feed decoded and normalised against the JSON parse alone.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "lib/content/content_store.h"
#include "lib/server/feed_decoding.h"
#include "platform/core/bounded_json.h"

using namespace morvaleq;

namespace {

const char* const kTargets[] = {"free|new", "guest|anonymous", "free|free_purchased|admin", "vip|free"};
const char* const kTypes[] = {"image", "text", "image_media"};

// An advertisement as the server publishes it: numbers partly as texts,
// server-relative links and an HTML body.
ordered_json adItem(int i) {
  const std::string n = std::to_string(i);
  return {{"title", "Advertisement " + n},
          {"body", "<p>Offer <b>" + n + "</b>: <a href=\"/offers/" + n + "\">details</a> <img src=\"internal:img/" +
                       n + ".png\"> &amp; more</p>"},
          {"field_type", kTypes[i % 3]},
          {"field_remote_media", "/media/banner-" + n + ".png"},
          {"field_link", "internal:offers/" + n + "?from=app&amp;id=" + n},
          {"field_region", i % 2 ? "home_footer|top_sites_header" : "home_footer|connect"},
          {"field_target", kTargets[i % 4]},
          {"field_behavior", i % 5 ? "dialog_float" : "anchor|cover"},
          {"field_frequency", i % 3 ? ordered_json(std::to_string(i % 4)) : ordered_json(i % 7)},
          {"field_display_time", "5"},
          {"field_auto_dismiss_time", i % 2},
          {"field_exclude_channels", i % 11 ? "" : "Other|MORVALEQ"},
          {"field_apps", i % 13 ? "" : "morvaleq|other"}};
}

// The feed's "data" text of at least `bytes` bytes.
std::string feedText(size_t bytes) {
  ordered_json items = ordered_json::array();
  std::string text;
  for (int i = 0; (text = items.dump()).size() < bytes; i += 64)
    for (int j = i; j < i + 64; ++j) items.push_back(adItem(j));
  return text;
}

void BM_PickContentItem1000(benchmark::State& state) {
  resetContentStore();
  QList<ordered_json> received;
  for (int i = 0; i < 1000; ++i) {
    ordered_json item = adItem(i);
    item["field_region"] = "home_footer";
    received.append(std::move(item));
  }
  adItems()[QStringLiteral("en")] = indexAdItems(received);
  const QString region = QStringLiteral("home_footer");
  state.counters["items"] = double(adItems()[QStringLiteral("en")][region].size());
  qint64& counter = rotationCounters()[region];
  for (auto _ : state) {
    // Each pick at the next counter value, as after each show.
    ++counter;
    benchmark::DoNotOptimize(pickContentItem(region));
  }
  resetContentStore();
}
BENCHMARK(BM_PickContentItem1000)->Unit(benchmark::kMicrosecond);

// The two runs apart, so that a profiler can be told to count one alone. The
// parse is the one the decoding makes: the bounded parse of outside JSON.
[[gnu::noinline]] size_t parseFeedText(const std::string& text) {
  const ordered_json parsed = parseBoundedJson(text);
  return parsed.size();
}

[[gnu::noinline]] size_t decodeAndIndexFeed(const ordered_json& data) {
  ApiClient::FeedReply feed = decodeFeed(data);
  const RegionItems regions = indexAdItems(std::move(feed.items));
  return size_t(regions.size());
}

void BM_FeedJsonParseOnly1MB(benchmark::State& state) {
  const std::string text = feedText(1 << 20);
  for (auto _ : state) benchmark::DoNotOptimize(parseFeedText(text));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_FeedJsonParseOnly1MB)->Unit(benchmark::kMillisecond);

// The reply's "data" checked and decoded into items, then every item
// normalised, filtered and indexed by region.
void BM_FeedDecodeAndNormalise1MB(benchmark::State& state) {
  const ordered_json data = feedText(1 << 20);
  for (auto _ : state) benchmark::DoNotOptimize(decodeAndIndexFeed(data));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.get_ref<const std::string&>().size()));
}
BENCHMARK(BM_FeedDecodeAndNormalise1MB)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
