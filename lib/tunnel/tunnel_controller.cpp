/*
 * Starts the tunnel core, carries the calls on the VPN channel and holds the setters of the tunnel
 * state. initTunnel binds the core's two functions when the core is there, asks for access where
 * allowed, sends the device fields and then completes ready_. Callers of invokeVpnMethod check the
 * type of the answer, since a failed call usually shows as an invalid value. The setters change a
 * field and copy it into the analytics parameters; services and saved preferences are looked up on
 * first use and kept.
 */
#include "lib/tunnel/tunnel_controller.h"

#include <QPointer>
#include <QStringDecoder>
#include <stdexcept>

#include "lib/core/analytics_service.h"
#include "lib/core/app_values.h"
#include "lib/core/log.h"
#include "lib/core/preferences.h"
#include "lib/core/service_if_ready.h"
#include "lib/tunnel/native_core.h"
#include "platform/engine/engine.h"
#include "platform/engine/method_channel.h"

namespace morvaleq {

namespace {

QString corePath() { return executableDir() + QStringLiteral("../Frameworks/core.dylib"); }

QVariantMap toVariantMap(const ChannelArguments& arguments) {
  QVariantMap map;
  for (auto it = arguments.begin(); it != arguments.end(); ++it) map.insert(it.key(), it.value());
  return map;
}

QCoro::Task<QVariant> callVpnChannel(QString method, QVariant arguments) {
  auto* engine = engine::Engine::instance();
  if (!engine) throw std::runtime_error("the UI engine is not initialised");
  const engine::MethodChannel channel(QString::fromLatin1(kVpnChannelName), &engine->messenger());
  QVariant answer = co_await channel.invokeMethod(method, arguments);
  co_return answer;
}

template <typename Fn>
void bindOnce(Fn& slot, void* symbol, const char* name) {
  // A second binding throws instead of replacing the pointer; with TunnelInit already bound,
  // bindCoreFunctions stops before it reaches TunnelProperty.
  if (slot) throw std::logic_error(std::string(name) + " is already bound");
  slot = reinterpret_cast<Fn>(symbol);
}

// None for malformed UTF-8.
std::optional<QString> strictUtf8(const char* text) {
  // Stateless makes a sequence cut off at the end an error instead of holding it back for a next
  // call.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // The decoding happens in the conversion to QString, so hasError() means something only after
  // this line.
  QString value = decoder.decode(QByteArrayView(text));
  if (decoder.hasError()) return std::nullopt;
  return value;
}

}  // namespace

Preferences* TunnelController::preferenceStore() const {
  if (!preferences_) preferences_ = serviceIfReady<Preferences>();
  return preferences_.get();
}

AnalyticsService* TunnelController::analytics() const {
  if (!analytics_) analytics_ = serviceIfReady<AnalyticsService>();
  return analytics_.get();
}

std::optional<bool> TunnelController::savedGlobalMode() const {
  // The outer optional says whether the store was read, the inner one whether it held a value. A
  // missing store leaves the outer one empty, so a later call tries again.
  if (!savedGlobalMode_) {
    Preferences* store = preferenceStore();
    if (!store) return std::nullopt;
    savedGlobalMode_ = store->getBool(QStringLiteral("globalMode"));
  }
  return *savedGlobalMode_;
}

std::optional<QString> TunnelController::savedDnsMode() const {
  if (!savedDnsMode_) {
    Preferences* store = preferenceStore();
    if (!store) return std::nullopt;
    savedDnsMode_ = store->getString(QStringLiteral("dnsMode"));
  }
  return *savedDnsMode_;
}

bool TunnelController::globalMode() const {
  if (!globalMode_) {
    // This default is not remembered, so a stored choice still counts later: with false saved, the
    // answer is true before the preferences are ready and false afterwards.
    if (!preferenceStore()) return true;
    globalMode_ = savedGlobalMode().value_or(true);
  }
  return *globalMode_;
}

QString TunnelController::dnsMode() const {
  if (!dnsMode_) {
    if (!preferenceStore()) return QStringLiteral("hide");
    dnsMode_ = savedDnsMode().value_or(QStringLiteral("hide"));
  }
  return *dnsMode_;
}

const char* TunnelController::nativeText(const QString& text) {
  // A deque does not move its earlier elements on push_back, so pointers already given to the core
  // stay valid; each call adds one more copy.
  nativeTexts_.push_back(text.toUtf8());
  return nativeTexts_.back().constData();
}

void TunnelController::bindCoreFunctions(const QString& path) {
  void* library = openNativeLibrary(path);
  bindOnce(tunnelInitFn_, nativeSymbol(library, "TunnelInit"), "TunnelInit");
  bindOnce(tunnelPropertyFn_, nativeSymbol(library, "TunnelProperty"), "TunnelProperty");
}

QCoro::Task<void> TunnelController::initTunnel() {
  QPointer<TunnelController> self(this);
  const bool corePresent = !coreMissing();
  if (corePresent) {
    const QString path = corePath();
    try {
      bindCoreFunctions(path);
    } catch (...) {
      // Start-up goes on with whatever was bound.
      writeLog(QStringLiteral("[native] init error ") + path + QStringLiteral(" -> ") +
               describeException(std::current_exception()));
    }
  }
  Preferences* store = preferenceStore();
  const bool agreed = store && store->getBool(QStringLiteral("privacyPolicyAgreed")).value_or(false);
  // With the core present access is asked for whatever the policy answer; without it, only after
  // agreement.
  if (agreed || corePresent) {
    co_await requestAccess();
    if (!self) co_return;
  }
  co_await sendTunnelInit();
  if (!self) co_return;
  // Not awaited: whoever waits for ready() may still find the properties empty.
  spawn(loadTunnelProperties());
  ready_.complete();
}

QCoro::Task<void> TunnelController::sendTunnelInit() {
  QPointer<TunnelController> self(this);
  const AppValues& values = appValues();
  const ChannelArguments fields{
      {QStringLiteral("app"), appAlias().toLower()},
      {QStringLiteral("device_name"), values.deviceName.toLower()},
      {QStringLiteral("device_brand"), QStringLiteral("apple")},
      {QStringLiteral("device_model"), values.deviceModel.toLower()},
      {QStringLiteral("device_os_version"), osVersion().toLower()},
  };
  // The host is told first. A failed call only gives an invalid value here, so the core still gets
  // its fields.
  co_await invokeVpnMethod(QStringLiteral("init"), fields);
  if (!self || coreMissing() || !tunnelInitFn_) co_return;
  // All five texts have the same type, so only their order tells them apart; it must match
  // TunnelInitFn, with the brand "apple" third.
  tunnelInitFn_(nativeText(fields.value(QStringLiteral("app"))),
                nativeText(fields.value(QStringLiteral("device_name"))),
                nativeText(fields.value(QStringLiteral("device_brand"))),
                nativeText(fields.value(QStringLiteral("device_model"))),
                nativeText(fields.value(QStringLiteral("device_os_version"))));
}

QCoro::Task<void> TunnelController::readProperty(QString key, QString TunnelController::*field) {
  QPointer<TunnelController> self(this);
  const std::optional<QString> value = co_await getTunnelProperty(key);
  if (self && value) this->*field = *value;
}

QCoro::Task<void> TunnelController::loadTunnelProperties() {
  std::vector<QCoro::Task<void>> reads;
  if (firstProperty_.isEmpty())
    reads.push_back(readProperty(QString::fromLatin1(kFirstPropertyKey), &TunnelController::firstProperty_));
  if (secondProperty_.isEmpty())
    reads.push_back(
        readProperty(QString::fromLatin1(kSecondPropertyKey), &TunnelController::secondProperty_));
  co_await whenAll(std::move(reads));
}

QCoro::Task<std::optional<QString>> TunnelController::getTunnelProperty(QString key) {
  if (!coreMissing()) {
    // With the core present there is no fall-back to the channel: an unbound function means no
    // value.
    if (!tunnelPropertyFn_) co_return std::nullopt;
    const char* answer = tunnelPropertyFn_(nativeText(key));
    // The returned text belongs to the core.
    if (!answer) co_return std::nullopt;
    co_return strictUtf8(answer);
  }
  // Built outside the co_await: GCC 12 cannot compile a braced list of QStringLiterals inside one.
  const ChannelArguments arguments{{QStringLiteral("key"), key}};
  const QVariant answer = co_await invokeVpnMethod(QStringLiteral("tunnel_property"), arguments);
  // The invalid value of a failed call ends here as none; toString() would have made it an empty
  // text.
  if (answer.typeId() != QMetaType::QString) co_return std::nullopt;
  co_return answer.toString();
}

QCoro::Task<QVariant> TunnelController::invokeVpnMethod(QString method,
                                                        std::optional<ChannelArguments> arguments) {
  // refreshStatus must tell a failure from an empty answer: it reads an invalid value as down, but
  // on a failure it takes the expected state. Swallowed here, a failed question during connect
  // would show the tunnel as down.
  const bool failuresReachCaller = method == QLatin1String("get_status");
  // Not a conditional inside the co_await: GCC 12 destroys such a temporary twice.
  const QVariant payload = arguments ? QVariant(toVariantMap(*arguments)) : QVariant();
  try {
    QVariant answer = co_await callVpnChannel(method, payload);
    co_return answer;
  } catch (const engine::PlatformException& error) {
    if (failuresReachCaller) throw;
    spawn(printToHost(method + QStringLiteral(": ") + QString::fromUtf8(error.what())));
  } catch (...) {
    if (failuresReachCaller) throw;
  }
  co_return QVariant();
}

QCoro::Task<void> TunnelController::printToHost(QString message) {
  const QVariantMap arguments{{QStringLiteral("message"), message}};
  try {
    // Goes straight to the channel, since through invokeVpnMethod a failing "print" would be
    // echoed by another "print" without end.
    co_await callVpnChannel(QStringLiteral("print"), arguments);
  } catch (...) {
    // An echo that does not arrive is not worth reporting.
  }
}

QCoro::Task<void> TunnelController::requestAccess() { co_await invokeVpnMethod(QStringLiteral("access")); }

QCoro::Task<std::optional<QString>> TunnelController::getTunnelVersion() {
  const QVariant answer = co_await invokeVpnMethod(QStringLiteral("get_tunnel_version"));
  if (answer.typeId() != QMetaType::QString) co_return std::nullopt;
  co_return answer.toString();
}

bool TunnelController::alreadyMirrored(bool unchanged, const char* parameter) const {
  if (!unchanged) return false;
  AnalyticsService* service = analytics();
  // Looks for the parameter's name, not its value. A new controller has tunneled_ false, yet
  // setTunneled(false) still goes through as long as the analytics service lacks "tunneled".
  return service && service->defaultParameters().contains(QLatin1String(parameter));
}

void TunnelController::mirror(const char* parameter, const QVariant& value) {
  const QVariantMap parameters{{QLatin1String(parameter), value}};
  if (AnalyticsService* service = analytics()) {
    spawn(service->setDefaultParameters(parameters));
    return;
  }
  sendIfRegistered(
      [parameters](AnalyticsService& service) { return service.setDefaultParameters(parameters); });
}

void TunnelController::setTunneled(bool value) {
  if (alreadyMirrored(tunneled_ == value, "tunneled")) return;
  tunneled_ = value;
  mirror("tunneled", value);
  // Keeps the count at 0 while the tunnel is down. Going up leaves the count alone, so
  // isConnected() stays false until a confirmation sets it to 1.
  if (!value) setConnectedCount(0);
}

// Like setTunneled this does not emit changed(), so the caller has to call notifyListeners when
// the screens should follow.
void TunnelController::setConnectedCount(int value) {
  if (alreadyMirrored(connectedCount_ == value, "connected")) return;
  connectedCount_ = value;
  mirror("connected", value);
}

void TunnelController::setGlobalMode(bool value) {
  if (!useTunnelChannel()) value = true;
  // Compares through globalMode(), so a saved or default mode that is not cached yet counts as the
  // present one.
  if (alreadyMirrored(globalMode() == value, "global_mode")) return;
  globalMode_ = value;
  if (Preferences* store = preferenceStore()) spawn(store->setBool(QStringLiteral("globalMode"), value));
  mirror("global_mode", value);
  notifyListeners();
}

}  // namespace morvaleq
