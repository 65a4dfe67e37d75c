/*
 * Installs the privileged helper by job blessing and builds the errors that report a failure.
 * installHelper picks the thread: off the main thread it calls installHelperHere directly, on it a
 * worker does so while a nested event loop runs. installHelperHere lets one caller at a time
 * through to blessHelper and hands the outcome to those waiting. Failures travel as exceptions
 * back to the thread that asked.
 */
#include "host/helper_installation.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QVariant>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "host/helper_selectors.h"
#include "platform/bundle/bundle.h"
#include "platform/security/authorization.h"
#include "platform/servicemanagement/service_management.h"

namespace morvaleq::host {

using namespace security;

// The text is built once and kept, because what() returns a pointer into it; kind_ and text_ must
// be set before description() is called.
XPCError::XPCError(Kind kind, QString text) : kind_(kind), text_(std::move(text)) {
  what_ = description().toStdString();
}

QString XPCError::description() const {
  switch (kind_) {
    case Kind::helperInstallation:
      return QStringLiteral("Helper installation error. ") + text_;
    case Kind::helperConnection:
      return QStringLiteral("Helper connection error. ") + text_;
    case Kind::unknown:
      break;
  }
  return QStringLiteral("Unknown error");
}

ZEQXPC readBundledHelperVersion() {
  const QVariantMap info = bundle::Bundle::main().infoDictionary();
  auto text = [&info](const char* key) {
    const QVariant value = info.value(QLatin1String(key));
    // A missing key or a value of another type gives an empty text.
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
  };
  return ZEQXPC{text("HelperCFBundleShortVersionString"), text("HelperCFBundleVersion")};
}

namespace {

// Frees the reference on every path out of the installation.
class ScopedAuthorization {
 public:
  ScopedAuthorization() = default;
  ~ScopedAuthorization() {
    // The reference stays null when its creation failed, and then there is nothing to free.
    if (ref_) AuthorizationFree(ref_, kAuthorizationFlagDefaults);
  }
  ScopedAuthorization(const ScopedAuthorization&) = delete;
  ScopedAuthorization& operator=(const ScopedAuthorization&) = delete;
  AuthorizationRef* out() { return &ref_; }
  AuthorizationRef get() const { return ref_; }

 private:
  AuthorizationRef ref_ = nullptr;
};

void blessHelper() {
  // Asks for no rights and allows no interaction, so a failure here ends the installation before
  // the user is prompted.
  ScopedAuthorization emptyAuthorization;
  if (AuthorizationCreate(nullptr, nullptr, kAuthorizationFlagPreAuthorize, emptyAuthorization.out()) !=
      errAuthorizationSuccess)
    throw XPCError::helperInstallation(
        QStringLiteral("Unable to get a valid empty authorization reference to load Helper daemon"));

  const AuthorizationRights rights{{AuthorizationItem{servicemanagement::kSMRightBlessPrivilegedHelper, 0}}};
  // Interaction lets the system show its prompt, and extending rights lets the reference gain the
  // blessing right named above.
  const AuthorizationFlags flags =
      kAuthorizationFlagInteractionAllowed | kAuthorizationFlagExtendRights | kAuthorizationFlagPreAuthorize;
  ScopedAuthorization loadingAuthorization;
  if (AuthorizationCreate(&rights, nullptr, flags, loadingAuthorization.out()) != errAuthorizationSuccess)
    throw XPCError::helperInstallation(
        QStringLiteral("Unable to get a valid loading authorization reference to load Helper daemon"));

  // Stays empty if the call fails without giving a reason; the message then ends in "Unknown
  // error".
  std::optional<servicemanagement::ServiceManagementError> error;
  if (servicemanagement::SMJobBless(QLatin1String(servicemanagement::kSMDomainSystemLaunchd),
                                    QLatin1String(kHelperLabel), loadingAuthorization.get(), &error))
    return;
  throw XPCError::helperInstallation(QStringLiteral("Error while installing the Helper: ") +
                                     (error ? error->description : QStringLiteral("Unknown error")));
}

}  // namespace

namespace {

// The static state is shared by all callers and guarded by the mutex. One caller runs the
// installation, the others wait for its end.
void installHelperHere() {
  static std::mutex mutex;
  static std::condition_variable finished;
  static bool running = false;
  static std::uint64_t generation = 0;
  static std::optional<XPCError> lastFailure;

  std::unique_lock lock(mutex);
  if (running) {
    // Waiting for the count to change, say from 4 to 5, withstands spurious wake-ups and also a
    // new run that has set running again before this thread wakes.
    const std::uint64_t awaited = generation;
    finished.wait(lock, [&] { return generation != awaited; });
    if (lastFailure) throw *lastFailure;
    return;
  }
  running = true;
  // Released while the prompt is open, so that other callers can enter and wait on the condition.
  lock.unlock();
  std::optional<XPCError> failure;
  try {
    blessHelper();
  } catch (const XPCError& error) {
    failure = error;
  }
  lock.lock();
  running = false;
  ++generation;
  // Stored under the same lock as the new count, so a woken waiter finds an outcome; success
  // clears an earlier failure.
  lastFailure = failure;
  finished.notify_all();
  lock.unlock();
  if (failure) throw *failure;
}

}  // namespace

void installHelper() {
  auto* application = QCoreApplication::instance();
  // Without an application, or on another thread, blocking the caller does not stall the window.
  if (!application || QThread::currentThread() != application->thread()) {
    installHelperHere();
    return;
  }
  // The administrator's prompt may stay open for long: the main thread runs
  // its event loop meanwhile, so that the window redraws and a second launch
  // gets its answer.
  std::exception_ptr failure;
  QEventLoop loop;
  std::thread worker([&failure, &loop] {
    try {
      installHelperHere();
    } catch (...) {
      // An exception leaving a thread's function would end the process, so it is carried over to
      // the caller.
      failure = std::current_exception();
    }
    // Queued, so the quit is handled by the loop's own thread. If the worker ends before exec()
    // starts, the event waits for the loop, whereas a direct quit() would be lost.
    QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
  });
  loop.exec();
  // The join comes before failure is read and before the locals that the worker refers to go out
  // of scope.
  worker.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace morvaleq::host
