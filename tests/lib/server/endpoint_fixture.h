// The endpoint methods against the stand-in: a current host, the demo data at
// hand, and the readings of a failed call that the tests compare.
#pragma once

#include <functional>

#include "lib/server/api_errors.h"
#include "tests/lib/server/server_fixture.h"

namespace morvaleq::testing {

// A call whose result is not looked at.
template <typename T>
QCoro::Task<void> ignoringResult(QCoro::Task<T> task) {
  co_await std::move(task);
}

using EndpointCall = std::function<QCoro::Task<void>(ApiClient&)>;

template <typename Method, typename... Args>
EndpointCall call(Method method, Args... args) {
  return [=](ApiClient& client) { return ignoringResult((client.*method)(args...)); };
}

class EndpointTest : public ServerTest {
 protected:
  static constexpr const char* kDemoName = "demo@morvaleq.example";
  static constexpr const char* kDemoPassword = "demo1234";

  void SetUp() override {
    ServerTest::SetUp();
    useHost(0);
  }

  standin::DemoData& demo() { return standIn.data().demo; }
  static QString textOf(const char* key) { return serverText(QString::fromLatin1(key)); }

  // How a call failed: "plain: " or "api: " and the error's message.
  QString failureOf(const EndpointCall& endpoint) {
    try {
      run(endpoint(api()));
    } catch (const PlainError& error) {
      return QStringLiteral("plain: ") + error.message();
    } catch (const ApiException& error) {
      return QStringLiteral("api: ") + error.message();
    }
    return QStringLiteral("succeeded");
  }

  standin::RecordedRequest lastRequest() {
    const auto requests = standIn.requests();
    if (requests.isEmpty()) {
      ADD_FAILURE() << "nothing was sent";
      return {};
    }
    return requests.last();
  }

  User signInDemo() { return run(api().signIn(kDemoName, kDemoPassword)); }
};

}  // namespace morvaleq::testing
