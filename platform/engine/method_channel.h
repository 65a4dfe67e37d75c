// Named method channels between the app code and the host's plug-ins.
//
// A call carries a method name and optional arguments (usually a map of text
// to text-or-null) and is answered exactly once: with no value, a value, an
// error with code and message, or not-implemented. Calls and answers are
// delivered on the event loop; an answer may be given from any thread.
#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QVariant>

#include <QCoro/QCoroTask>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace morvaleq::engine {

struct MethodCall {
  QString method;
  QVariant arguments;  // invalid when the call carries none
};

// An error answer of a channel call.
class PlatformException : public std::exception {
 public:
  PlatformException(QString code, QString message, QVariant details = {});
  const QString& code() const { return code_; }
  const QString& message() const { return message_; }
  const QVariant& details() const { return details_; }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  QString code_, message_;
  QVariant details_;
  std::string what_;
};

// The answer when nobody handles the channel or the method.
class MissingPluginException : public std::exception {
 public:
  MissingPluginException(QString channel, QString method);
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  std::string what_;
};

// The one answer of a call. Only the first answer counts; later ones are
// ignored. Thread-safe.
class MethodResult {
 public:
  enum class Kind { Success, Error, NotImplemented };
  struct Outcome {
    Kind kind = Kind::Success;
    QVariant value;
    QString code, message;
    QVariant details;
  };
  using Deliver = std::function<void(Outcome)>;

  explicit MethodResult(Deliver deliver);
  ~MethodResult();  // a call dropped without an answer is answered with an error

  bool success(const QVariant& value = {});
  bool error(const QString& code, const QString& message, const QVariant& details = {});
  bool notImplemented();
  bool isAnswered() const { return answered_.load(); }

 private:
  bool answer(Outcome outcome);
  std::atomic<bool> answered_{false};
  Deliver deliver_;
};

using MethodResultPtr = std::shared_ptr<MethodResult>;
using MethodCallHandler = std::function<void(const MethodCall&, MethodResultPtr)>;

// Routes calls to the handler registered under each channel name.
class BinaryMessenger : public QObject {
  Q_OBJECT
 public:
  explicit BinaryMessenger(QObject* parent = nullptr);

  void setMethodCallHandler(const QString& channel, MethodCallHandler handler);
  bool hasHandler(const QString& channel) const;

  // Delivers the call on the event loop and completes with the answer's value;
  // an error answer raises PlatformException, not-implemented raises
  // MissingPluginException.
  QCoro::Task<QVariant> invoke(QString channel, MethodCall call);

 private:
  mutable std::mutex mutex_;
  QHash<QString, std::shared_ptr<MethodCallHandler>> handlers_;
};

class MethodChannel {
 public:
  explicit MethodChannel(QString name, BinaryMessenger* messenger = nullptr);
  const QString& name() const { return name_; }
  QCoro::Task<QVariant> invokeMethod(const QString& method, const QVariant& arguments = {}) const;
  void setMethodCallHandler(MethodCallHandler handler) const;

 private:
  QString name_;
  BinaryMessenger* messenger_;
};

}  // namespace morvaleq::engine
