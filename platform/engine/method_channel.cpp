/*
 * Carries a method call to the handler registered for its channel and brings the one answer back
 * to the awaiting coroutine. MethodChannel adds its name and hands the call to a BinaryMessenger,
 * whose invoke() queues the handler's run on the messenger's thread and gives it a shared
 * MethodResult. The first answer, or the destructor's when none was given, completes a future; the
 * coroutine then returns the value or throws. The handler table is guarded by the messenger's
 * mutex.
 */
#include "platform/engine/method_channel.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include "platform/core/async.h"
#include "platform/engine/engine.h"

namespace morvaleq::engine {

PlatformException::PlatformException(QString code, QString message, QVariant details)
    : code_(std::move(code)), message_(std::move(message)), details_(std::move(details)) {
  // The three texts go in with one arg() call, so a "%1" inside the message is not replaced in its
  // turn. A null message prints as null, an empty one as nothing: code "busy" alone gives
  // "PlatformException(busy, null, null, null)".
  what_ = QStringLiteral("PlatformException(%1, %2, %3, null)")
              .arg(code_, message_.isNull() ? QStringLiteral("null") : message_,
                   details_.isValid() ? details_.toString() : QStringLiteral("null"))
              .toStdString();
}

MissingPluginException::MissingPluginException(QString channel, QString method) {
  what_ = QStringLiteral("MissingPluginException(No implementation found for method %1 on channel %2)")
              .arg(method, channel)
              .toStdString();
}

MethodResult::MethodResult(Deliver deliver) : deliver_(std::move(deliver)) {}

MethodResult::~MethodResult() {
  if (!answered_.load()) {
    Outcome outcome;
    outcome.kind = Kind::Error;
    outcome.code = QStringLiteral("no_answer");
    outcome.message = QStringLiteral("the handler dropped the call without answering");
    answer(std::move(outcome));
  }
}

bool MethodResult::answer(Outcome outcome) {
  bool expected = false;
  // Of several threads answering at once, one turns the flag from false to true; the others get
  // false and their outcome is dropped, so deliver_ runs at most once.
  if (!answered_.compare_exchange_strong(expected, true)) return false;
  if (deliver_) deliver_(std::move(outcome));
  return true;
}

bool MethodResult::success(const QVariant& value) {
  Outcome outcome;
  outcome.value = value;
  return answer(std::move(outcome));
}

bool MethodResult::error(const QString& code, const QString& message, const QVariant& details) {
  Outcome outcome;
  outcome.kind = Kind::Error;
  outcome.code = code;
  outcome.message = message;
  outcome.details = details;
  return answer(std::move(outcome));
}

bool MethodResult::notImplemented() {
  Outcome outcome;
  outcome.kind = Kind::NotImplemented;
  return answer(std::move(outcome));
}

BinaryMessenger::BinaryMessenger(QObject* parent) : QObject(parent) {}

void BinaryMessenger::setMethodCallHandler(const QString& channel, MethodCallHandler handler) {
  std::lock_guard lock(mutex_);
  // An empty handler unregisters the channel, so its later calls end as not implemented.
  if (handler)
    handlers_.insert(channel, std::make_shared<MethodCallHandler>(std::move(handler)));
  else
    handlers_.remove(channel);
}

bool BinaryMessenger::hasHandler(const QString& channel) const {
  std::lock_guard lock(mutex_);
  return handlers_.contains(channel);
}

// Name and call are taken by value: the coroutine outlives the caller's temporaries.
QCoro::Task<QVariant> BinaryMessenger::invoke(QString channel, MethodCall call) {
  Completer<MethodResult::Outcome> answered;
  QPointer<BinaryMessenger> self(this);
  // The answer may come from any thread; the awaiting coroutine resumes on the event loop.
  auto deliver = [self, answered](MethodResult::Outcome outcome) mutable {
    // An answer may come after the messenger is gone; the application object then carries it to
    // the event loop.
    QObject* target = self ? static_cast<QObject*>(self.data()) : QCoreApplication::instance();
    QMetaObject::invokeMethod(
        target, [answered, outcome = std::move(outcome)]() mutable { answered.complete(std::move(outcome)); },
        Qt::QueuedConnection);
  };
  auto result = std::make_shared<MethodResult>(std::move(deliver));
  QMetaObject::invokeMethod(
      this,
      [this, channel, call, result]() mutable {
        std::shared_ptr<MethodCallHandler> handler;
        {
          // The handler is looked up when the call is delivered, not when it was made. It runs
          // outside the lock, so that it can register or remove handlers itself, and the shared
          // pointer keeps it alive if it is replaced meanwhile.
          std::lock_guard lock(mutex_);
          handler = handlers_.value(channel);
        }
        if (!handler) {
          result->notImplemented();
          return;
        }
        try {
          (*handler)(call, result);
        } catch (const std::exception& e) {
          // If the handler had answered before it threw, this second answer is ignored.
          result->error(QStringLiteral("error"), QString::fromUtf8(e.what()));
        }
      },
      Qt::QueuedConnection);
  // Gives up this coroutine's own reference. Kept, it would hold the result alive across the wait
  // below, and a handler that drops the call would never set off the destructor's "no_answer".
  result.reset();

  MethodResult::Outcome outcome = co_await answered.future();
  switch (outcome.kind) {
    case MethodResult::Kind::Success:
      co_return outcome.value;
    case MethodResult::Kind::Error:
      throw PlatformException(outcome.code, outcome.message, outcome.details);
    case MethodResult::Kind::NotImplemented:
      throw MissingPluginException(channel, call.method);
  }
  co_return QVariant();
}

MethodChannel::MethodChannel(QString name, BinaryMessenger* messenger)
    : name_(std::move(name)), messenger_(messenger) {}

QCoro::Task<QVariant> MethodChannel::invokeMethod(const QString& method, const QVariant& arguments) const {
  // Resolved at each call rather than in the constructor, so a channel without its own messenger
  // can be made before the engine.
  BinaryMessenger* messenger = messenger_ ? messenger_ : &Engine::instance()->messenger();
  return messenger->invoke(name_, MethodCall{method, arguments});
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) const {
  BinaryMessenger* messenger = messenger_ ? messenger_ : &Engine::instance()->messenger();
  messenger->setMethodCallHandler(name_, std::move(handler));
}

}  // namespace morvaleq::engine
