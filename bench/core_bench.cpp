// Translation with placeholders, the application of a large configuration
// reply, and the bounded parse of one object of 80,000 keys, read and refused.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "lib/app/hook_installation.h"
#include "lib/core/app_config.h"
#include "lib/core/localizer.h"
#include "lib/core/service_locator.h"
#include "platform/core/bounded_json.h"
#include "platform/plugins/package_info.h"

using namespace morvaleq;

namespace {

// Called from main before the benchmarks run, so that the registration itself is in no timing.
void registerPackageFacts() {
  serviceLocator().setAllowReassignment(true);
  serviceLocator().registerSingleton(std::make_shared<plugins::PackageInfo>(
      plugins::PackageInfo{"Morvaleq", "com.morvaleq.mac", "1.6.0", "160"}));
}

void translateWithThreePlaceholders(benchmark::State& state) {
  Localizer localizer(QStringLiteral("en_US"));
  localizer.storeTranslations(
      "en", R"({"plan_summary":"{{plan}} plan: {{days}} days left, renews on {{date}}","other":"x"})");
  // Built once outside the loop, so that only the translation is timed. Filled in, the text reads
  // "Premium plan: 12 days left, renews on 2026-02-01".
  TranslateOptions options;
  options.args = {{"plan", "Premium"}, {"days", "12"}, {"date", "2026-02-01"}};
  for (auto _ : state) benchmark::DoNotOptimize(localizer.translate(QStringLiteral("plan_summary"), options));
}
BENCHMARK(translateWithThreePlaceholders);

void translateWithBuiltInPlaceholders(benchmark::State& state) {
  Localizer localizer(QStringLiteral("en_US"));
  localizer.storeTranslations("en", R"({"about":"{{app}} {{version}} ({{build}}) on {{platform}}"})");
  // No options are passed here, so the four values have to come from the app's own state and not
  // from the call.
  for (auto _ : state) benchmark::DoNotOptimize(localizer.translate(QStringLiteral("about")));
}
BENCHMARK(translateWithBuiltInPlaceholders);

// Builds a reply whose `kv` cycles through four kinds of value by `i % 4`: 500 keys give 125 of
// each, and the two named settings added after the loop make 502 members.
ordered_json largeReply(int keys) {
  ordered_json kv = ordered_json::object();
  for (int i = 0; i < keys; ++i) {
    const std::string key = "remote_key_" + std::to_string(i);
    switch (i % 4) {
      case 0:
        // The doubled backslash puts a backslash and an "n" into the value, two characters and not
        // a line break.
        kv[key] = "a line\\nanother line&nbsp;with a blank";
        break;
      case 1:
        kv[key] = i;
        break;
      case 2:
        // JSON held as text: the member stays a string in `kv` and does not become a nested
        // object.
        kv[key] = R"({"status":"1","macos":"1.5.0|1.6.0"})";
        break;
      default:
        kv[key] = "https://web.example/path/" + std::to_string(i);
    }
  }
  kv["app_review_switch"] = R"({"status":"1","macos":"all"})";
  kv["config_update_interval"] = "15";
  return {{"const", {{"kv", kv}, {"update", {{"version", "1.7.0"}}}}},
          {"last_modified", {{"config", 1700000000000}}}};
}

// The reply is built once and applied again in each iteration. Nothing resets the configuration in
// between, so every pass after the first meets what the one before it left.
void applyServerConfigOf500Keys(benchmark::State& state) {
  const ordered_json reply = largeReply(500);
  for (auto _ : state) {
    applyServerConfig(reply);
    benchmark::DoNotOptimize(appConfig().remoteConfig.size());
  }
}
BENCHMARK(applyServerConfigOf500Keys)->Unit(benchmark::kMicrosecond);

// A translation table far past any the server sends, as an object's members
// without the closing brace.
std::string openObjectOf(int keys) {
  std::string text = "{";
  for (int i = 0; i < keys; ++i)
    text += (i ? ",\"key_" : "\"key_") + std::to_string(i) + "\":\"line " + std::to_string(i) + "\"";
  return text;
}

void parseObjectOf80000Keys(benchmark::State& state) {
  const std::string text = openObjectOf(80000) + "}";
  // The parsed value is a temporary, so freeing its 80,000 members is timed along with the parse.
  for (auto _ : state) benchmark::DoNotOptimize(parseBoundedJson(text).size());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(parseObjectOf80000Keys)->Unit(benchmark::kMillisecond);

// Malformed at its very end, so that the whole object is read before the refusal.
void refuseObjectOf80000KeysWithATrailingComma(benchmark::State& state) {
  const std::string text = openObjectOf(80000) + ",}";
  for (auto _ : state) benchmark::DoNotOptimize(parseBoundedJson(text).is_discarded());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(refuseObjectOf80000KeysWithATrailingComma)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  installAppHooks();
  registerPackageFacts();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The applied configuration is global and outlasts the benchmarks; it is cleared here while the
  // application object still exists.
  resetAppConfig();
  return 0;
}
