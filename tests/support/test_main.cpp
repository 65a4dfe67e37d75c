// Entry of every test program: an offscreen QGuiApplication and private XDG folders.
#include <execinfo.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QTemporaryDir>

#include "lib/app/hook_installation.h"
#include "tests/support/sanitizers.h"

namespace {

// A crash or abort in a CI run says where it happened: the stack goes to
// stderr with the executable's exported symbols, then the signal is raised
// again with its default action so the run still fails as it would have.
// Only async-signal-safe calls here; backtrace() is primed before any crash,
// since its first call may load libgcc and allocate.
void printStackAndRaise(int signal) {
  static const char kHeader[] = "\n*** fatal signal; stack of the thread that received it:\n";
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kHeader, sizeof kHeader - 1);
  void* frames[128];
  const int count = ::backtrace(frames, 128);
  ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void installCrashHandler() {
  void* prime[1];
  ::backtrace(prime, 1);
  // A stack overflow leaves no stack to run the handler on.
  static char alternateStack[64 * 1024];
  stack_t stack{};
  stack.ss_sp = alternateStack;
  stack.ss_size = sizeof alternateStack;
  ::sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_handler = &printStackAndRaise;
  action.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGABRT, &action, nullptr);
#ifndef MORVALEQ_ADDRESS_SANITIZER
  // Under AddressSanitizer its own report of these is the better one.
  for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) ::sigaction(signal, &action, nullptr);
#endif
}

// A binding loop leaves a property at whichever value the loop stopped on, so
// a view test that prints one fails, wherever the loop is.
QtMessageHandler previousMessageHandler = nullptr;

void failTestOnBindingLoop(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg && message.contains(QLatin1String("Binding loop detected")) &&
      ::testing::UnitTest::GetInstance()->current_test_info() != nullptr)
    ADD_FAILURE() << "QML: " << message.toStdString();
  if (previousMessageHandler) previousMessageHandler(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
  installCrashHandler();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir home;
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
    const QString dir = home.path() + QLatin1Char('/') + QLatin1String(name);
    QDir().mkpath(dir);
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv(name, dir.toLocal8Bit());
  }
  // No session bus: nothing a test runs reaches the desktop's own keyring or
  // notifications. The bus tests bring buses of their own, or run on a
  // private one that their launcher made (tests/support/session_services.sh).
  if (qEnvironmentVariableIsEmpty("MORVALEQ_TEST_SESSION_BUS"))
    qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home.path() + "/no-session-bus").toLocal8Bit());
  QGuiApplication app(argc, argv);
  // As the app's entry point does: the lower layers reach the real ones above them.
  morvaleq::installAppHooks();
  ::testing::InitGoogleTest(&argc, argv);
  previousMessageHandler = qInstallMessageHandler(&failTestOnBindingLoop);
  return RUN_ALL_TESTS();
}
