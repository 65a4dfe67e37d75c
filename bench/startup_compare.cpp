// Starts Morvaleq and the minimal Qt Quick window program alternately, times
// each from spawn to its "first frame" line, reads the CPU time that it had
// used by then, and its peak memory. Every run gets fresh configuration, data,
// cache and runtime folders, so that no run starts from what an earlier one
// left.
//   startup_compare [pairs] [app executable]
// The second argument times another build of the app (one kept from before
// a change) against the same bare window.
#include <QCoreApplication>
#include <QTemporaryDir>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Sample {
  double firstFrameMs = -1;
  double cpuMs = -1;  // below zero when the process ended before it was read
  double mainThreadCpuMs = -1;
  double peakMiB = 0;
};

// The time on the CPU of the sample's process so far, threads that have ended
// included, and of its main thread, in ms: less bent by a busy machine than
// the wall time. The process is stopped while they are read, so that the two
// are of one moment and nothing of its exit is counted; one that has already
// ended is left to be reaped with its peak memory.
void readCpuTimes(pid_t pid, Sample& sample) {
  siginfo_t info{};
  if (kill(pid, SIGSTOP) != 0 || waitid(P_PID, pid, &info, WSTOPPED | WEXITED | WNOWAIT) != 0) return;
  if (info.si_code != CLD_STOPPED) return;
  clockid_t clock;
  timespec all{};
  // The first figure of schedstat is the time on the CPU in ns.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/schedstat");
  unsigned long long mainNs = 0;
  if (clock_getcpuclockid(pid, &clock) == 0 && clock_gettime(clock, &all) == 0 && stat >> mainNs) {
    sample.cpuMs = double(all.tv_sec) * 1e3 + double(all.tv_nsec) / 1e6;
    sample.mainThreadCpuMs = double(mainNs) / 1e6;
  }
  kill(pid, SIGCONT);
}

Sample runOnce(const char* program) {
  QTemporaryDir home;
  const std::string root = home.path().toStdString();
  for (const char* folder : {"/config", "/data", "/cache", "/runtime"})
    mkdir((root + folder).c_str(), 0700);
  int out[2];
  if (!home.isValid() || pipe(out) != 0) return {};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    setenv("MORVALEQ_EXIT_AFTER_FIRST_FRAME", "1", 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root + "/runtime").c_str(), 1);
    // Only the "first frame" line is of interest; Qt's own notes go nowhere.
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDERR_FILENO);
    execl(program, program, nullptr);
    _exit(127);
  }
  close(out[1]);
  Sample sample;
  std::string seen;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, size_t(n));
    if (sample.firstFrameMs < 0 && seen.find("first frame") != std::string::npos) {
      sample.firstFrameMs =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      readCpuTimes(pid, sample);
    }
  }
  close(out[0]);
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  sample.peakMiB = double(usage.ru_maxrss) / 1024;
  return sample;
}

struct Spread {
  double min = 0, median = 0, max = 0;
};

Spread spread(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  return {values.front(), values[values.size() / 2], values.back()};
}

void printRow(const char* what, const char* unit, const std::vector<double>& app, const std::vector<double>& bare) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < app.size(); ++i) ratios.push_back(app[i] / bare[i]);
  const Spread a = spread(app), b = spread(bare), r = spread(ratios);
  std::printf("%-12s Morvaleq %7.1f %s (%.1f-%.1f)  minimal %7.1f %s (%.1f-%.1f)  ratio %.2f (%.2f-%.2f)\n", what,
              a.median, unit, a.min, a.max, b.median, unit, b.min, b.max, r.median, r.min, r.max);
}

std::string loadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const char* const appExecutable = argc > 2 ? argv[2] : MORVALEQ_EXECUTABLE;
  const std::string loadBefore = loadAverage();
  std::vector<double> appMs, appCpuMs, appMainMs, appMiB, baseMs, baseCpuMs, baseMainMs, baseMiB;
  for (int i = 0; i < runs + 1; ++i) {
    const Sample a = runOnce(appExecutable);
    const Sample b = runOnce(MINIMAL_EXECUTABLE);
    if (i == 0) continue;  // the first pair warms the file cache
    if (a.firstFrameMs < 0 || b.firstFrameMs < 0) {
      std::fprintf(stderr, "a program did not report its first frame\n");
      return 1;
    }
    appMs.push_back(a.firstFrameMs);
    appMiB.push_back(a.peakMiB);
    baseMs.push_back(b.firstFrameMs);
    baseMiB.push_back(b.peakMiB);
    if (a.cpuMs < 0 || b.cpuMs < 0) continue;
    appCpuMs.push_back(a.cpuMs);
    appMainMs.push_back(a.mainThreadCpuMs);
    baseCpuMs.push_back(b.cpuMs);
    baseMainMs.push_back(b.mainThreadCpuMs);
  }
  std::printf("pairs: %d (QT_QPA_PLATFORM=%s), load average %s before, %s after\n", runs,
              getenv("QT_QPA_PLATFORM") ? getenv("QT_QPA_PLATFORM") : "", loadBefore.c_str(),
              loadAverage().c_str());
  std::printf("median (min-max); the ratio is taken pair by pair\n");
  if (appCpuMs.size() < appMs.size())
    std::printf("CPU times of %zu pairs: in the others a program ended before they were read\n",
                appCpuMs.size());
  printRow("first frame", "ms ", appMs, baseMs);
  printRow("CPU by then", "ms ", appCpuMs, baseCpuMs);
  printRow("main thread", "ms ", appMainMs, baseMainMs);
  printRow("peak memory", "MiB", appMiB, baseMiB);
  return 0;
}
