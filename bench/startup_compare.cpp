// Starts Morvaleq and the minimal Qt Quick window program alternately, times
// each from spawn to its "first frame" line, and reads its peak memory.
//   startup_compare [runs]
#include <QCoreApplication>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Sample {
  double firstFrameMs = -1;
  long peakKiB = 0;
};

Sample runOnce(const char* program, const std::string& home) {
  int out[2];
  if (pipe(out) != 0) return {};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    setenv("MORVALEQ_EXIT_AFTER_FIRST_FRAME", "1", 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home + "/runtime").c_str(), 1);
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
    }
  }
  close(out[0]);
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  sample.peakKiB = usage.ru_maxrss;
  return sample;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  QTemporaryDir home;
  mkdir((home.path() + "/runtime").toLocal8Bit().constData(), 0700);
  std::vector<double> appMs, appKiB, baseMs, baseKiB;
  for (int i = 0; i < runs + 1; ++i) {
    Sample a = runOnce(MORVALEQ_EXECUTABLE, home.path().toStdString());
    Sample b = runOnce(MINIMAL_EXECUTABLE, home.path().toStdString());
    if (i == 0) continue;  // the first round warms the file cache
    if (a.firstFrameMs < 0 || b.firstFrameMs < 0) {
      std::fprintf(stderr, "a program did not report its first frame\n");
      return 1;
    }
    appMs.push_back(a.firstFrameMs);
    appKiB.push_back(double(a.peakKiB));
    baseMs.push_back(b.firstFrameMs);
    baseKiB.push_back(double(b.peakKiB));
  }
  const double am = median(appMs), bm = median(baseMs), ak = median(appKiB), bk = median(baseKiB);
  std::printf("runs: %d (QT_QPA_PLATFORM=%s)\n", runs, getenv("QT_QPA_PLATFORM") ? getenv("QT_QPA_PLATFORM") : "");
  std::printf("first frame  Morvaleq %.1f ms  minimal %.1f ms  ratio %.2f\n", am, bm, am / bm);
  std::printf("peak memory  Morvaleq %.1f MiB  minimal %.1f MiB  ratio %.2f\n", ak / 1024, bk / 1024, ak / bk);
  return 0;
}
