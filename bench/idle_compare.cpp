// What an idle Morvaleq costs where users run it: the app on its home page
// against the service's stand-in, next to the minimal Qt Quick window, in one
// run, on the display it is given.
//   offscreen (QT_QPA_PLATFORM=offscreen, or no display): shown, then hidden
//   (as its window's close button leaves it);
//   an X display ($DISPLAY, or an Xvfb that it starts with --xvfb): with the
//   basic and with the threaded render loop, shown, covered by another
//   window, then minimised.
// For each phase: CPU time, wake-ups of the main thread and of the whole
// process (context switches: each one is a sleep ended; threads that ended
// within the phase are not counted), and memory at its end: resident, and
// the private dirty part of it.
//   idle_compare [seconds per phase, default 60] [--xvfb]
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QProcess>
#include <QRasterWindow>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include "bench/app_run.h"

namespace {

constexpr int kSettleMs = 2000;  // start-up work and the first requests end
constexpr int kMarginMs = 1000;  // a change of the window's state lands between two phases
constexpr int kReadyMs = 30000;

struct Reading {
  double cpuSeconds = 0;
  long long mainWakeups = 0;
  // By thread: a thread that ends takes its count with it, so that a sum over
  // the threads of the moment could fall between two readings.
  QHash<QString, long long> threadWakeups;
  double rssMiB = 0;
  double privateMiB = 0;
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

// A "Name: value kB" line of a /proc file, in MiB.
double mibOf(const QString& path, const QByteArray& name) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : file.readAll().split('\n'))
    if (line.startsWith(name)) return line.mid(name.size()).trimmed().split(' ').first().toDouble() / 1024;
  return 0;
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
  reading.cpuSeconds =
      double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
  reading.mainWakeups = switchesOf(base + "/status");
  for (const QString& task : QDir(base + "/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot))
    reading.threadWakeups.insert(task, switchesOf(base + "/task/" + task + "/status"));
  reading.rssMiB = mibOf(base + "/status", "VmRSS:");
  reading.privateMiB = mibOf(base + "/smaps_rollup", "Private_Dirty:");
  return reading;
}

void waitMs(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Waits until `process` has printed `line` (true), or has ended or the deadline passed.
bool waitForLine(QProcess& process, QByteArray& seen, const QByteArray& line) {
  if (!process.waitForStarted(kReadyMs)) return false;
  QEventLoop loop;
  const auto check = [&] {
    seen += process.readAllStandardOutput();
    if (seen.contains(line) || process.state() != QProcess::Running) loop.quit();
  };
  QObject::connect(&process, &QProcess::readyReadStandardOutput, &loop, check);
  QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
  QTimer::singleShot(kReadyMs, &loop, &QEventLoop::quit);
  check();
  if (!seen.contains(line) && process.state() == QProcess::Running) loop.exec();
  return seen.contains(line) && process.state() == QProcess::Running;
}

struct Phase {
  double cpuSeconds = 0, mainPerSecond = 0, processPerSecond = 0, rssMiB = 0, privateMiB = 0;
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
          double(wakeupsBetween(*before, *after)) / span, after->rssMiB, after->privateMiB};
}

// A window over the whole screen, painted once; it says "covered" once shown.
int coverScreen(int argc, char** argv) {
  QGuiApplication application(argc, argv);
  class Cover : public QRasterWindow {
   protected:
    void paintEvent(QPaintEvent*) override {
      QPainter(this).fillRect(QRect(QPoint(0, 0), size()), Qt::darkGray);
      if (told_) return;
      told_ = true;
      std::puts("covered");
      std::fflush(stdout);
    }

   private:
    bool told_ = false;
  } cover;
  cover.setFlag(Qt::FramelessWindowHint);
  cover.setGeometry(QGuiApplication::primaryScreen()->geometry());
  cover.show();
  return application.exec();
}

// The phases that a program goes through, in order.
enum class Step { Shown, Covered, Minimised, Hidden };
const char* nameOf(Step step) {
  switch (step) {
    case Step::Shown:
      return "shown";
    case Step::Covered:
      return "covered";
    case Step::Minimised:
      return "minimised";
    case Step::Hidden:
      return "hidden";
  }
  return "";
}

struct Run {
  bool ok = false;
  QList<Phase> phases;
};

// Starts `program`, waits for `readyLine`, then puts its window through `steps`, measuring each.
Run run(const QString& program, QProcessEnvironment environment, const QByteArray& readyLine,
        const QList<Step>& steps, int seconds) {
  environment.insert("MORVALEQ_WINDOW_COMMANDS", "1");
  QProcess process;
  process.setProcessEnvironment(environment);
  process.setStandardErrorFile(QProcess::nullDevice());
  process.start(program, QStringList());
  QByteArray seen;
  Run result;
  std::unique_ptr<QProcess> cover;
  if (waitForLine(process, seen, readyLine)) {
    waitMs(kSettleMs);
    result.ok = true;
    for (Step step : steps) {
      if (step == Step::Covered) {
        cover = std::make_unique<QProcess>();
        cover->setProcessEnvironment(environment);
        cover->setStandardErrorFile(QProcess::nullDevice());
        cover->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--cover")});
        QByteArray covered;
        if (!waitForLine(*cover, covered, "covered")) result.ok = false;
      } else if (cover) {
        cover->kill();
        cover->waitForFinished(5000);
        cover.reset();
      }
      if (step == Step::Minimised) process.write("minimize\n");
      if (step == Step::Hidden) process.write("hide\n");
      if (step != Step::Shown) waitMs(kMarginMs);
      result.phases << measure(process.processId(), seconds);
    }
    result.ok = result.ok && process.state() == QProcess::Running;
  }
  if (cover) cover->kill();
  process.kill();
  process.waitForFinished(5000);
  return result;
}

double ratio(double app, double bare) { return bare > 0 ? app / bare : 0; }

void printPhase(const char* name, const Phase& app, const Phase& bare) {
  std::printf(
      "%-9s CPU %6.2f s vs %5.2f s | main-thread wake-ups %7.1f/s vs %6.1f/s | process %7.1f/s vs %6.1f/s | "
      "memory %6.1f MiB vs %6.1f MiB (%.2f), private dirty %5.1f vs %5.1f MiB (%.2f)\n",
      name, app.cpuSeconds, bare.cpuSeconds, app.mainPerSecond, bare.mainPerSecond, app.processPerSecond,
      bare.processPerSecond, app.rssMiB, bare.rssMiB, ratio(app.rssMiB, bare.rssMiB), app.privateMiB,
      bare.privateMiB, ratio(app.privateMiB, bare.privateMiB));
}

std::string loadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// An X server of this run's own on a display number that no other uses.
class Xvfb {
 public:
  bool start() {
    for (int number = 140; number < 240; ++number) {
      if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)) ||
          QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
        continue;
      display_ = QStringLiteral(":%1").arg(number);
      server_.setStandardOutputFile(QProcess::nullDevice());
      server_.setStandardErrorFile(QProcess::nullDevice());
      server_.start(QStringLiteral("Xvfb"), {display_, "-screen", "0", "1280x900x24", "-nolisten", "tcp"});
      if (!server_.waitForStarted(5000)) return false;
      for (int i = 0; i < 100 && server_.state() == QProcess::Running; ++i) {
        if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number))) return true;
        waitMs(100);
      }
      server_.kill();
      server_.waitForFinished(5000);
    }
    return false;
  }
  ~Xvfb() {
    if (server_.state() == QProcess::NotRunning) return;
    server_.terminate();
    if (!server_.waitForFinished(5000)) server_.kill();
  }
  QString display() const { return display_; }

 private:
  QProcess server_;
  QString display_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && QByteArray(argv[1]) == "--cover") return coverScreen(argc, argv);
  // The stand-in and the runs need an event loop and no display of their own.
  QCoreApplication app(argc, argv);
  int seconds = 60;
  bool startXvfb = false;
  for (const QString& argument : app.arguments().mid(1)) {
    if (argument == QLatin1String("--xvfb"))
      startXvfb = true;
    else if (argument.toInt() > 0)
      seconds = argument.toInt();
  }
  Xvfb xvfb;
  if (startXvfb && !xvfb.start()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  bench::AppFolders folders(bench::standIn().deploymentSettings(), QString());
  if (!folders.ok()) return 1;
  QProcessEnvironment environment = folders.environment();
  if (startXvfb) {
    environment.insert("DISPLAY", xvfb.display());
    environment.remove("WAYLAND_DISPLAY");
    environment.insert("QT_QPA_PLATFORM", "xcb");
  }
  const bool offscreen = environment.value("QT_QPA_PLATFORM") == QLatin1String("offscreen");
  const QList<Step> steps = offscreen ? QList<Step>{Step::Shown, Step::Hidden}
                                      : QList<Step>{Step::Shown, Step::Covered, Step::Minimised};
  // Offscreen, the render loop is Qt's own; a display is measured in both.
  const QStringList loops = offscreen ? QStringList{QString()} : QStringList{"basic", "threaded"};
  std::printf("%d s per phase on %s; Morvaleq vs the minimal window; load average %s\n", seconds,
              offscreen ? "the offscreen platform"
                        : qPrintable((startXvfb ? QStringLiteral("Xvfb ") : QStringLiteral("the display ")) +
                                     environment.value("DISPLAY")),
              loadAverage().c_str());
  std::fflush(stdout);
  int status = 0;
  for (const QString& loop : loops) {
    QProcessEnvironment runEnvironment = environment;
    if (!loop.isEmpty()) runEnvironment.insert("QSG_RENDER_LOOP", loop);
    const Run morvaleq =
        run(QStringLiteral(MORVALEQ_EXECUTABLE), runEnvironment, "home route", steps, seconds);
    const Run bare = run(QStringLiteral(MINIMAL_EXECUTABLE), runEnvironment, "first frame", steps, seconds);
    if (!morvaleq.ok || !bare.ok) {
      std::fprintf(stderr, "a program did not reach its idle state or ended during it\n");
      status = 1;
      continue;
    }
    if (!loop.isEmpty()) std::printf("render loop %s\n", qPrintable(loop));
    for (qsizetype i = 0; i < steps.size(); ++i)
      printPhase(nameOf(steps[i]), morvaleq.phases[i], bare.phases[i]);
    std::fflush(stdout);
  }
  std::printf("load average at the end %s\n", loadAverage().c_str());
  return status;
}
