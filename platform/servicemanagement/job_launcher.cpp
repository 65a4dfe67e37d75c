/*
 * Starts a program as an orphan process and waits until its socket answers. The environment and
 * arguments are laid out first, then two forks follow, and the middle process sends the program's
 * pid back through a pipe. With that pid the caller polls the socket until it accepts, the program
 * is gone or the time runs out.
 */
#include "platform/servicemanagement/job_launcher.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/xpc/unix_socket.h"

extern char** environ;

namespace morvaleq::servicemanagement {

namespace {
bool startsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}
}  // namespace

bool launchJobAndWait(const std::string& program, const std::string& serviceName,
                      const std::string& socketPath, int timeoutMs) {
  // Everything the children need is built before fork: after it only async-signal-safe calls.
  std::vector<std::string> environment;
  // Inherited entries with these two names are dropped, so the values appended below are the only
  // ones the program finds.
  for (char** entry = environ; entry && *entry; ++entry)
    if (!startsWith(*entry, "MORVALEQ_XPC_SOCKET=") && !startsWith(*entry, "MORVALEQ_XPC_SERVICE="))
      environment.emplace_back(*entry);
  environment.push_back("MORVALEQ_XPC_SOCKET=" + socketPath);
  environment.push_back("MORVALEQ_XPC_SERVICE=" + serviceName);
  std::vector<char*> envp;
  // These pointers reach into the strings of `environment`, which must not grow or change from
  // here on.
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string programCopy = program;
  char* argv[] = {programCopy.data(), nullptr};

  int channel[2];
  if (::pipe2(channel, O_CLOEXEC) < 0) return false;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(channel[0]);
    ::close(channel[1]);
    return false;
  }
  if (child == 0) {
    // Forking twice leaves the job to init, as launchd's jobs are, so that no zombie waits on the client.
    const pid_t job = ::fork();
    if (job == 0) {
      const int null = ::open("/dev/null", O_RDONLY);
      if (null >= 0) ::dup2(null, STDIN_FILENO);
      ::execve(argv[0], argv, envp.data());
      ::_exit(127);
    }
    [[maybe_unused]] auto written = ::write(channel[1], &job, sizeof(job));
    ::_exit(0);
  }
  ::close(channel[1]);
  pid_t job = -1;
  // A middle process that dies without writing gives a short read, and a failed second fork sends
  // -1; both end in the `job <= 0` return.
  if (::read(channel[0], &job, sizeof(job)) != sizeof(job)) job = -1;
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (job <= 0) return false;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (xpc::unixSocketAccepts(socketPath)) return true;
    // The last look catches a socket that came up between the two checks.
    if (!xpc::processAlive(job)) return xpc::unixSocketAccepts(socketPath);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

}  // namespace morvaleq::servicemanagement
