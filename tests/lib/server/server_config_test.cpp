// The configuration refresh against the stand-in: when a fetch is due, what
// is stored and applied, the fall-back to the stored copy, explicit hosts and
// the language that changed during a fetch.
#include "lib/server/server_config.h"

#include <gtest/gtest.h>

#include "lib/core/server_hooks.h"
#include "lib/server/api_errors.h"
#include "platform/core/async.h"
#include "tests/lib/server/server_fixture.h"

using namespace morvaleq;
using namespace morvaleq::testing;
using namespace morvaleq::standin;

namespace {

// Scripts are registered for this route with its "cmd", while configRequests counts by path alone.
constexpr char kConfigRoute[] = "/light/dispatch/v2?cmd=const";

class ConfigRefreshTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    useHost(0);
  }

  QList<RecordedRequest> configRequests(int host = 0) {
    return standIn.host(host).requests("/light/dispatch/v2");
  }

  QString appliedWebDomain() { return appConfig().officialWebDomain; }

  // Writes a document in the shape of a server reply under the key the refresh itself uses. The
  // write is waited for, so the copy is in place before the refresh looks for it.
  void storeConfig(const QString& webDomain) {
    const ordered_json config{
        {"status", "ok"},
        {"const", {{"kv", {{"official_web_domain", toStd(webDomain)}}}, {"update", ordered_json::object()}}}};
    waitTask(writeSecure("serverConfig", dumpJson(config)));
  }

  static QString errorText(const ConfigRefreshResult& result) {
    return result.error ? describeException(result.error) : QString();
  }

  static constexpr qint64 kSecond = 1000;
};

}  // namespace

TEST_F(ConfigRefreshTest, AFetchIsStoredAppliedAndCountedWhileAHostIsReady) {
  const ConfigRefreshResult result = run(refreshServerConfig());
  EXPECT_FALSE(result.error) << errorText(result).toStdString();
  EXPECT_EQ(appliedWebDomain(), "https://www.morvaleq.example");
  EXPECT_EQ(appConfig().remoteValue("currentLang"), "en");
  // Fetch times are kept per kind and language. The value equals the present time exactly because
  // the virtual clock has not moved.
  EXPECT_EQ(api().fetchTimeMicros("config", "en"), clock->nowMicros());
  EXPECT_FALSE(api().fetchInProgress.value("config"));
  ASSERT_EQ(configRequests().size(), 1);
  const RecordedRequest request = configRequests().front();
  EXPECT_TRUE(request.query.startsWith("cmd=const&active=")) << request.query.toStdString();
  EXPECT_TRUE(QStringList({"true", "false"}).contains(request.queryValue("active")));
  EXPECT_EQ(request.queryValue("app"), "morvaleq");
  EXPECT_EQ(request.signature.check, SignatureCheck::Valid);
  // The refresh can return before its copy has been written, so the test waits for the copy to
  // appear.
  ASSERT_TRUE(pumpUntil([&] { return stored("serverConfig").has_value(); }));
  EXPECT_EQ((*stored("serverConfig"))["status"], "ok");

  // Without a ready host the reply is applied but its fetch not recorded.
  api().clearFetchState();
  discovery().setHostsReady(false);
  EXPECT_FALSE(run(refreshServerConfig()).error);
  // The count below still rises to 2: the request was sent and its reply accepted, but with no
  // time recorded the configuration still counts as never fetched.
  EXPECT_FALSE(api().fetchTimeMicros("config", "en"));
  EXPECT_EQ(configRequests().size(), 2);
}

TEST_F(ConfigRefreshTest, ACallDuringAFetchReturnsAtOnce) {
  standIn.host(0).script(kConfigRoute, replyDelay(100));
  Running<ConfigRefreshResult> first(refreshServerConfig());
  ASSERT_TRUE(pumpUntil([&] { return configRequests().size() == 1; }));
  EXPECT_TRUE(api().fetchInProgress.value("config"));
  // The second call ends without an error although it fetched nothing, so a missing error does not
  // mean that fresh values are in place. It also ends before the clock moves, so it does not wait
  // for the first.
  EXPECT_FALSE(run(refreshServerConfig()).error);
  clock->advance(100);
  EXPECT_FALSE(first.get().error);
  EXPECT_EQ(configRequests().size(), 1);
}

TEST_F(ConfigRefreshTest, AHostThatNeverAnswersEndsTheFetchAtTheDeadline) {
  ScriptedReply hang = replyHang();
  // The script is used up by the stuck request, so the refresh at the end gets the normal reply.
  hang.times = 1;
  standIn.host(0).script(kConfigRoute, hang);
  Running<ConfigRefreshResult> stuck(refreshServerConfig());
  ASSERT_TRUE(pumpUntil([&] { return standIn.host(0).hangingRequests() == 1; }));
  EXPECT_TRUE(api().fetchInProgress.value("config"));
  clock->advance(60 * kSecond);
  const ConfigRefreshResult result = stuck.get();
  EXPECT_TRUE(errorText(result).endsWith(serverText("error_9408"))) << errorText(result).toStdString();
  // The mark has to be cleared after a failure too. If it stayed set, each later refresh would
  // take the stuck one for still running and return without fetching.
  EXPECT_FALSE(api().fetchInProgress.value("config"));

  // The next refresh is sent and applied.
  EXPECT_FALSE(run(refreshServerConfig()).error);
  EXPECT_EQ(configRequests().size(), 2);
  EXPECT_EQ(appliedWebDomain(), "https://www.morvaleq.example");
}

TEST_F(ConfigRefreshTest, AgeAndServerTimesDecideWhetherAFetchIsDue) {
  run(refreshServerConfig());
  RefreshConfigOptions recent;
  recent.maxAgeMs = 60 * kSecond;
  clock->advance(30 * kSecond);
  run(refreshServerConfig(recent));
  EXPECT_EQ(configRequests().size(), 1) << "fetched 30 seconds ago";

  // The English fetch does not count for another language, so this one is due although the maximum
  // age has not passed.
  appValues().currentLanguage = "zh_hans";
  run(refreshServerConfig(recent));
  ASSERT_EQ(configRequests().size(), 2) << "never fetched for this language";
  EXPECT_EQ(configRequests().back().queryValue("lang"), "zh_hans");

  appValues().currentLanguage = "en";
  // 30 + 31 = 61 seconds since the English fetch, just over the maximum age of 60. With
  // compareModified the server's time decides and nothing is sent; the same age without it leads
  // to a fetch.
  clock->advance(31 * kSecond);
  RefreshConfigOptions compared = recent;
  compared.compareModified = true;
  run(refreshServerConfig(compared));
  EXPECT_EQ(configRequests().size(), 2) << "the server's time is not later than the fetch";
  run(refreshServerConfig(recent));
  EXPECT_EQ(configRequests().size(), 3) << "older than the maximum age";
}

TEST_F(ConfigRefreshTest, TheStoredCopyStandsInOnlyForFailuresWhileNoHostIsReady) {
  struct Case {
    const char* name;
    bool hostsReady;
    // Without a value the readiness of the hosts decides: the stored copy is used while none is
    // ready. A given value overrides that in both directions.
    std::optional<bool> useStored;
    bool refused;  // the server answers "fail" instead of failing
    bool haveStored;
    QString expectedError;  // empty: the stored copy was applied
  };
  const Case cases[] = {
      {"no host yet", false, std::nullopt, false, true, ""},
      {"host ready", true, std::nullopt, false, true, "ApiException"},
      {"told not to", false, false, false, true, "ApiException"},
      {"told to", true, true, false, true, ""},
      {"nothing stored", false, std::nullopt, false, false, "ApiException"},
      {"refused", false, std::nullopt, true, true, "Exception: nope"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api().clearFetchState();
    // Cleared for each row, so that a domain applied by the row before cannot pass for a result of
    // this one.
    appConfig().officialWebDomain.clear();
    discovery().setHostsReady(c.hostsReady);
    // Writing no value removes the copy left by an earlier row, which the "nothing stored" case
    // depends on.
    waitTask(writeSecure("serverConfig", std::nullopt));
    if (c.haveStored) storeConfig("https://stored.example");
    standIn.host(0).clearScripts();
    // A refusal is an answer from a working server, so its reason is reported and the stored copy
    // stays unused even with no host ready. The closed port stands for the other kind, where no
    // answer comes at all.
    if (c.refused)
      standIn.host(0).script(kConfigRoute, replyJson({{"status", "fail"}, {"reason", "nope"}}));
    else
      standIn.host(0).closePort();
    RefreshConfigOptions options;
    options.useStoredOnError = c.useStored;
    const ConfigRefreshResult result = run(refreshServerConfig(options));
    standIn.host(0).openPort();

    EXPECT_FALSE(api().fetchInProgress.value("config"));
    if (c.expectedError.isEmpty()) {
      EXPECT_FALSE(result.error) << errorText(result).toStdString();
      EXPECT_EQ(appliedWebDomain(), "https://stored.example");
    } else {
      EXPECT_TRUE(errorText(result).startsWith(c.expectedError)) << errorText(result).toStdString();
      EXPECT_TRUE(appliedWebDomain().isEmpty());
    }
  }
}

TEST_F(ConfigRefreshTest, AnExplicitHostIsAskedDirectlyWithTheState) {
  // The list names the first host alone, so a request at the second can come only from the
  // explicit option.
  discovery().setCurrentHostList({hostUrl(0)});
  RefreshConfigOptions options;
  options.explicitHost = hostUrl(1);
  options.state = "bg&1";
  // A failed request would otherwise be able to hide behind a stored copy; this way it has to
  // appear as an error.
  options.useStoredOnError = false;
  const ConfigRefreshResult result = run(refreshServerConfig(options));
  EXPECT_FALSE(result.error) << errorText(result).toStdString();
  EXPECT_TRUE(configRequests(0).isEmpty());
  ASSERT_EQ(configRequests(1).size(), 1);
  const RecordedRequest request = configRequests(1).front();
  // Read without decoding: the "&" in "bg&1" must travel as "%26", or the state would end at "bg".
  EXPECT_EQ(request.rawQueryValue("state"), "bg%261");
  EXPECT_EQ(request.signature.check, SignatureCheck::Valid);
}

TEST_F(ConfigRefreshTest, ALanguageChangedDuringTheFetchIsFetchedNext) {
  ScriptedReply slow = replyDelay(100);
  // Only the first fetch is slow, so the one that follows it needs no further step of the clock.
  slow.times = 1;
  standIn.host(0).script(kConfigRoute, slow);
  Running<ConfigRefreshResult> refresh(refreshServerConfig());
  ASSERT_TRUE(pumpUntil([&] { return configRequests().size() == 1; }));
  // Changed after the first request has left with "en". The refresh notices this once the reply is
  // in and fetches again before it finishes, so the single get() below covers both requests.
  appValues().currentLanguage = "zh_hans";
  clock->advance(100);
  EXPECT_FALSE(refresh.get().error);

  ASSERT_EQ(configRequests().size(), 2);
  EXPECT_EQ(configRequests()[0].queryValue("lang"), "en");
  EXPECT_EQ(configRequests()[1].queryValue("lang"), "zh_hans");
  EXPECT_EQ(appConfig().remoteValue("currentLang"), "zh_hans");
  // Both fetches are recorded, each under the language it was sent with and not under the one
  // current at the end.
  EXPECT_TRUE(api().fetchTimeMicros("config", "en"));
  EXPECT_TRUE(api().fetchTimeMicros("config", "zh_hans"));
}

TEST_F(ConfigRefreshTest, TheServerHooksReachTheRealRefreshAndHostState) {
  EXPECT_TRUE(serverHooks().hostsReady());
  run(serverHooks().refreshServerConfig(std::nullopt));
  EXPECT_EQ(configRequests().size(), 1);
  EXPECT_EQ(serverHooks().fetchedAtMicros("config", "en"), clock->nowMicros());
  // With a recorded fetch the need depends on a newer server time. Once the record is cleared, the
  // same question is answered with yes.
  EXPECT_FALSE(serverHooks().needsFetch("config", "en")) << "no newer server time";
  serverHooks().clearFetched("config");
  EXPECT_TRUE(serverHooks().needsFetch("config", "en"));
  // The hook follows the change at once, so it reads the present state and not a copy taken
  // earlier.
  discovery().setHostsReady(false);
  EXPECT_FALSE(serverHooks().hostsReady());
}
