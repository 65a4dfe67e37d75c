#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include "tests/support/wait.h"

using morvaleq::testing::pumpUntil;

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
  QObject::connect(&host, &QProcess::readyRead, [&] { output += host.readAll(); });
  host.start(QStringLiteral(MORVALEQ_BUNDLE_DIR "/Contents/MacOS/Morvaleq"));
  ASSERT_TRUE(host.waitForStarted(5000));
  const bool done = pumpUntil([&] { return output.contains("Window set up"); }, 20000);
  host.kill();
  host.waitForFinished(5000);
  ASSERT_TRUE(done) << output.toStdString();

  qsizetype previous = -1;
  for (const char* line : {"Service set up", "App context init", "Tunnel Init", "Window set up"}) {
    const qsizetype at = output.indexOf(line);
    EXPECT_GT(at, previous) << line << "\n" << output.toStdString();
    previous = at;
  }
}
