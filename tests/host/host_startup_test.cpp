/*
 * Runs the bundled application as a process of its own and judges it from outside, by its merged
 * output and the way it ends. One test waits for the last start-up step to be logged and then
 * kills the host; the other expects the host to stop by itself. Both move the configuration and
 * data directories into a temporary home, so the user's own settings play no part.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "tests/support/wait.h"

using morvaleq::testing::pumpUntil;
using morvaleq::testing::realTimeMs;

// Starts the real host from the bundle, offscreen, and reads its output.
TEST(HostStartup, TheBundledAppStartsAndLogsItsStepsInOrder) {
  QTemporaryDir home;
  QProcess host;
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
  environment.insert("XDG_DATA_HOME", home.filePath("data"));
  host.setProcessEnvironment(environment);
  host.setProcessChannelMode(QProcess::MergedChannels);
  QByteArray output;
  // The output is gathered by a signal handler, so it grows only while pumpUntil or a wait lets
  // the process deliver.
  QObject::connect(&host, &QProcess::readyRead, [&] { output += host.readAll(); });
  host.start(QStringLiteral(MORVALEQ_BUNDLE_DIR "/Contents/MacOS/Morvaleq"));
  ASSERT_TRUE(host.waitForStarted(realTimeMs(5000)));
  const bool done = pumpUntil([&] { return output.contains("Window set up"); }, 20000);
  host.kill();
  host.waitForFinished(realTimeMs(5000));
  ASSERT_TRUE(done) << output.toStdString();

  // Starting at -1 lets the first step stand at offset 0. A missing step gives -1 from indexOf,
  // which is not greater than the previous offset, so it fails like one out of order.
  qsizetype previous = -1;
  for (const char* line : {"Service set up", "App context init", "Tunnel Init", "Window set up"}) {
    const qsizetype at = output.indexOf(line);
    EXPECT_GT(at, previous) << line << "\n" << output.toStdString();
    previous = at;
  }
}

// A deployment file that was named but cannot be used stops the start with a
// message that names it, as an ordinary exit.
TEST(HostStartup, ANamedDeploymentFileThatCannotBeUsedStopsTheStart) {
  QTemporaryDir home;
  const QString corrupt = home.filePath("corrupt.json");
  {
    QFile file(corrupt);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The array and the object are left open, so the text is not complete JSON.
    file.write("{\"builtInHosts\": [");
  }
  for (const QString& path : {home.filePath("missing.json"), corrupt}) {
    SCOPED_TRACE(path.toStdString());
    QProcess host;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
    environment.insert("XDG_DATA_HOME", home.filePath("data"));
    environment.insert("XDG_RUNTIME_DIR", home.path());
    environment.insert("MORVALEQ_DEPLOYMENT", path);
    host.setProcessEnvironment(environment);
    host.setProcessChannelMode(QProcess::MergedChannels);
    host.start(QStringLiteral(MORVALEQ_BUNDLE_DIR "/Contents/MacOS/Morvaleq"));
    ASSERT_TRUE(host.waitForStarted(realTimeMs(5000)));
    const bool ended = host.waitForFinished(realTimeMs(20000));
    // A host that started after all would keep running, so it is ended before the assertion leaves
    // the test.
    if (!ended) host.kill();
    ASSERT_TRUE(ended);
    const QByteArray output = host.readAll();
    // An exit code has meaning only after a normal exit, so a crash is ruled out first.
    EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host.exitCode(), 1);
    EXPECT_TRUE(output.contains(path.toUtf8())) << output.toStdString();
    EXPECT_FALSE(output.contains("Window set up")) << output.toStdString();
  }
}
