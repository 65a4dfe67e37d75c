// What an idle Morvaleq costs: the app on its home page against the service's
// stand-in, first shown and then hidden (as its window's close button leaves
// it), against the minimal Qt Quick window the same way, in one run. For each
// phase: CPU time, wake-ups of the main thread and of the whole process
// (context switches: each one is a sleep ended; threads that ended within the
// phase are not counted), and memory at its end.
//   idle_compare [seconds per phase, default 60]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <optional>

#include "bench/app_run.h"

namespace {

constexpr int kSettleMs = 2000;   // start-up work and the first requests end
constexpr int kHideMarginMs = 500;  // the hide lands between the two phases

struct Reading {
  double cpuSeconds = 0;
  long long mainWakeups = 0;
  // By thread: a thread that ends takes its count with it, so that a sum over
  // the threads of the moment could fall between two readings.
  QHash<QString, long long> threadWakeups;
  double rssMiB = 0;
};

// The wake-ups of the threads that were there at `after`, each since `before`
// (or since its start); a thread that ended in between is not counted.
long long wakeupsBetween(const Reading& before, const Reading& after) {
  long long total = 0;
  for (auto thread = after.threadWakeups.cbegin(); thread != after.threadWakeups.cend(); ++thread)
    total += thread.value() - before.threadWakeups.value(thread.key(), 0);
  return total;
}

long long switchesOf(const QString& statusPath) {
  QFile file(statusPath);
  if (!file.open(QIODevice::ReadOnly)) return 0;
  long long total = 0;
  for (const QByteArray& line : file.readAll().split('\n'))
    if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
      total += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
  return total;
}

std::optional<Reading> read(qint64 pid) {
  const QString base = QStringLiteral("/proc/%1").arg(pid);
  QFile stat(base + "/stat");
  if (!stat.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray text = stat.readAll();
  // The fields after the command name, which may hold spaces, start after ")".
  const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 13) return std::nullopt;
  Reading reading;
  reading.cpuSeconds = double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
  reading.mainWakeups = switchesOf(base + "/status");
  for (const QString& task : QDir(base + "/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot))
    reading.threadWakeups.insert(task, switchesOf(base + "/task/" + task + "/status"));
  QFile status(base + "/status");
  if (status.open(QIODevice::ReadOnly))
    for (const QByteArray& line : status.readAll().split('\n'))
      if (line.startsWith("VmRSS:")) reading.rssMiB = line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
  return reading;
}

void waitMs(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

struct Phase {
  double cpuSeconds = 0, mainPerSecond = 0, processPerSecond = 0, rssMiB = 0;
};

Phase measure(qint64 pid, int seconds) {
  const auto before = read(pid);
  QElapsedTimer elapsed;
  elapsed.start();
  waitMs(seconds * 1000);
  const auto after = read(pid);
  if (!before || !after) return {};
  const double span = double(elapsed.elapsed()) / 1000;
  return {after->cpuSeconds - before->cpuSeconds, double(after->mainWakeups - before->mainWakeups) / span,
          double(wakeupsBetween(*before, *after)) / span, after->rssMiB};
}

struct Result {
  bool ok = false;
  Phase shown, hidden;
};

// Starts `program`, waits for `readyLine`, then measures it shown and hidden.
Result run(const QString& program, QProcessEnvironment environment, const QByteArray& readyLine, int seconds) {
  environment.insert("MORVALEQ_HIDE_AFTER_MS", QString::number(kSettleMs + seconds * 1000 + kHideMarginMs));
  QProcess process;
  process.setProcessEnvironment(environment);
  process.setStandardErrorFile(QProcess::nullDevice());
  QByteArray seen;
  QEventLoop ready;
  QObject::connect(&process, &QProcess::readyReadStandardOutput, &ready, [&] {
    seen += process.readAllStandardOutput();
    if (seen.contains(readyLine)) ready.quit();
  });
  QObject::connect(&process, &QProcess::finished, &ready, &QEventLoop::quit);
  QTimer::singleShot(20000, &ready, &QEventLoop::quit);
  process.start(program, QStringList());
  ready.exec();
  Result result;
  if (seen.contains(readyLine) && process.state() == QProcess::Running) {
    waitMs(kSettleMs);
    result.shown = measure(process.processId(), seconds);
    waitMs(2 * kHideMarginMs);
    result.hidden = measure(process.processId(), seconds);
    result.ok = process.state() == QProcess::Running;
  }
  process.kill();
  process.waitForFinished(5000);
  return result;
}

void printPhase(const char* name, const Phase& app, const Phase& bare) {
  std::printf("%-7s CPU %6.2f s vs %6.2f s | main-thread wake-ups %7.1f/s vs %6.1f/s | process %7.1f/s vs %6.1f/s | "
              "memory %6.1f MiB vs %6.1f MiB (ratio %.2f)\n",
              name, app.cpuSeconds, bare.cpuSeconds, app.mainPerSecond, bare.mainPerSecond, app.processPerSecond,
              bare.processPerSecond, app.rssMiB, bare.rssMiB, bare.rssMiB > 0 ? app.rssMiB / bare.rssMiB : 0);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  bench::AppFolders folders(bench::standIn().deploymentSettings(), QString());
  if (!folders.ok()) return 1;
  const Result morvaleq = run(QStringLiteral(MORVALEQ_EXECUTABLE), folders.environment(), "home route", seconds);
  const Result bare = run(QStringLiteral(MINIMAL_EXECUTABLE), folders.environment(), "first frame", seconds);
  if (!morvaleq.ok || !bare.ok) {
    std::fprintf(stderr, "a program did not reach its idle state or ended during it\n");
    return 1;
  }
  std::printf("%d s per phase (QT_QPA_PLATFORM=%s); Morvaleq vs the minimal window\n", seconds,
              getenv("QT_QPA_PLATFORM") ? getenv("QT_QPA_PLATFORM") : "");
  printPhase("shown", morvaleq.shown, bare.shown);
  printPhase("hidden", morvaleq.hidden, bare.hidden);
  return 0;
}
