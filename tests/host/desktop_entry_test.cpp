// The desktop entry that the build lays out: the desktop's own checker takes
// it, and once registered for the user a "morvaleq:" link opened from outside
// the app reaches the running instance over the second-launch channel.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "host/instance_channel.h"
#include "tests/support/wait.h"

using namespace morvaleq::host;
using morvaleq::testing::pumpUntil;
using morvaleq::testing::realTimeMs;

namespace {

const QString kEntry = QStringLiteral(MORVALEQ_BUNDLE_DIR "/Contents/Resources/morvaleq.desktop");

struct Finished {
  int exitCode = -1;
  QByteArray output;
};

// Runs a program to its end while this test's event loop keeps serving.
Finished runToEnd(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment) {
  QProcess process;
  process.setProcessEnvironment(environment);
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, arguments);
  Finished result;
  if (!process.waitForStarted(realTimeMs(5000))) {
    result.output = process.errorString().toUtf8();
    return result;
  }
  if (!pumpUntil([&] { return process.state() == QProcess::NotRunning; }, 20000)) {
    process.kill();
    process.waitForFinished(realTimeMs(2000));
    result.output = "did not end: " + process.readAll();
    return result;
  }
  result.output = process.readAll();
  result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
  return result;
}

}  // namespace

TEST(DesktopEntry, TheDesktopsCheckerTakesIt) {
  const QString validate = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
  ASSERT_FALSE(validate.isEmpty()) << "desktop-file-validate is not installed (Debian package desktop-file-utils)";
  ASSERT_TRUE(QFile::exists(kEntry));
  const Finished checked = runToEnd(validate, {kEntry}, QProcessEnvironment::systemEnvironment());
  EXPECT_EQ(checked.exitCode, 0) << checked.output.toStdString();
  EXPECT_TRUE(checked.output.trimmed().isEmpty()) << checked.output.toStdString();

  QFile entry(kEntry);
  ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
  const QByteArray text = entry.readAll();
  EXPECT_TRUE(text.contains("MimeType=x-scheme-handler/morvaleq;")) << text.toStdString();
  EXPECT_TRUE(text.contains("Exec=" MORVALEQ_BUNDLE_DIR "/Contents/MacOS/Morvaleq %u")) << text.toStdString();
}

// As the desktop opens a link for a user: its handler is looked up in the
// user's registration and the entry's command runs with the link, here as a
// second launch beside this test, which holds the instance's socket.
TEST(DesktopEntry, ALinkOpenedOutsideReachesTheRunningInstance) {
  for (const char* tool : {"xdg-open", "xdg-mime"})
    ASSERT_FALSE(QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
        << tool << " is not installed (Debian package xdg-utils)";
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const QString runtime = home.filePath("runtime");
  ASSERT_TRUE(QDir().mkpath(runtime));
  QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

  QProcessEnvironment environment;
  for (const char* name : {"PATH", "LANG"})
    if (qEnvironmentVariableIsSet(name)) environment.insert(QLatin1String(name), qEnvironmentVariable(name));
  environment.insert("HOME", home.path());
  environment.insert("XDG_DATA_HOME", home.filePath("data"));
  environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
  environment.insert("XDG_RUNTIME_DIR", runtime);
  // The opener hands links to a scheme's handler only where a display is
  // named; the second launch itself draws nothing.
  environment.insert("DISPLAY", ":99");
  environment.insert("QT_QPA_PLATFORM", "offscreen");

  const Finished registered = runToEnd(QStringLiteral(MORVALEQ_SOURCE_DIR "/scripts/register-links"),
                                       {QStringLiteral(MORVALEQ_BUNDLE_DIR)}, environment);
  ASSERT_EQ(registered.exitCode, 0) << registered.output.toStdString();
  const Finished handler = runToEnd(QStringLiteral("xdg-mime"),
                                    {"query", "default", "x-scheme-handler/morvaleq"}, environment);
  EXPECT_EQ(handler.output.trimmed(), "morvaleq.desktop");

  InstanceChannel channel(QDir(runtime).filePath("morvaleq-instance"));
  ASSERT_EQ(channel.listen(), InstanceChannel::ListenOutcome::Listening) << channel.errorString().toStdString();
  QStringList links;
  QObject::connect(&channel, &InstanceChannel::linkReceived, [&links](const QString& link) { links << link; });

  const QString link = QStringLiteral("morvaleq://open/faq?from=mail");
  const Finished opened = runToEnd(QStringLiteral("xdg-open"), {link}, environment);
  EXPECT_EQ(opened.exitCode, 0) << opened.output.toStdString();
  ASSERT_TRUE(pumpUntil([&] { return !links.isEmpty(); }, 5000)) << opened.output.toStdString();
  EXPECT_EQ(links, QStringList{link});
}
