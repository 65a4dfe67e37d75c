// Stand-in privileged helper: serves ZEQHelperProtocol over the XPC layer,
// records every request, and misbehaves on request (see README.md).
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/helper_selectors.h"
#include "platform/xpc/listener.h"

using morvaleq::xpc::json;
using morvaleq::xpc::Listener;
namespace selector = morvaleq::host::selector;

namespace {

// What the helper keeps of a request's arguments, and what its record shows and holds.
constexpr std::size_t kMaxKeptArgumentBytes = 64 * 1024;
constexpr std::size_t kMaxRecordedArgumentBytes = 4096;
constexpr off_t kMaxRecordBytes = 16 * 1024 * 1024;

struct Options {
  std::string socket, record, version = MORVALEQ_HELPER_VERSION, build = MORVALEQ_HELPER_BUILD;
  std::string tunnelVersion = "1.0.0";
  int replyDelayMs = 0;
  std::set<std::string> dropReplies, exitOn;
  std::string refuseCode, refuseName;
  int idleExitMs = 0;
};

std::set<std::string> splitList(const std::string& text) {
  std::set<std::string> items;
  std::stringstream stream(text);
  for (std::string item; std::getline(stream, item, ',');)
    if (!item.empty()) items.insert(item);
  return items;
}

// Each option by its command-line name and its environment variable; the command line wins.
Options readOptions(int argc, char** argv) {
  std::map<std::string, std::string> values;
  const std::map<std::string, const char*> names = {
      {"--socket", "MORVALEQ_XPC_SOCKET"},
      {"--record", "MORVALEQ_HELPER_RECORD"},
      {"--version", "MORVALEQ_HELPER_VERSION"},
      {"--build", "MORVALEQ_HELPER_BUILD"},
      {"--tunnel-version", "MORVALEQ_HELPER_TUNNEL_VERSION"},
      {"--reply-delay-ms", "MORVALEQ_HELPER_REPLY_DELAY_MS"},
      {"--drop-replies", "MORVALEQ_HELPER_DROP_REPLIES"},
      {"--refuse-code", "MORVALEQ_HELPER_REFUSE_CODE"},
      {"--refuse-name", "MORVALEQ_HELPER_REFUSE_NAME"},
      {"--exit-on", "MORVALEQ_HELPER_EXIT_ON"},
      {"--idle-exit-ms", "MORVALEQ_HELPER_IDLE_EXIT_MS"},
  };
  for (const auto& [option, variable] : names)
    if (const char* value = std::getenv(variable)) values[option] = value;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!names.contains(argv[i])) {
      std::fprintf(stderr, "helper: unknown option %s\n", argv[i]);
      std::exit(2);
    }
    values[argv[i]] = argv[i + 1];
  }
  Options options;
  auto take = [&values](const char* option, std::string& into) {
    if (auto it = values.find(option); it != values.end()) into = it->second;
  };
  take("--socket", options.socket);
  take("--record", options.record);
  take("--version", options.version);
  take("--build", options.build);
  take("--tunnel-version", options.tunnelVersion);
  take("--refuse-code", options.refuseCode);
  take("--refuse-name", options.refuseName);
  std::string number, list;
  if (take("--reply-delay-ms", number), !number.empty()) options.replyDelayMs = std::atoi(number.c_str());
  number.clear();
  if (take("--idle-exit-ms", number), !number.empty()) options.idleExitMs = std::atoi(number.c_str());
  if (take("--drop-replies", list), !list.empty()) options.dropReplies = splitList(list);
  list.clear();
  if (take("--exit-on", list), !list.empty()) options.exitOn = splitList(list);
  return options;
}

// The user that the installation recorded beside the tool ("<tool>.user"):
// the one user besides root whom the helper serves. A record that someone
// other than root or the helper's own user could have written counts as none.
std::optional<uid_t> recordedHelperUser() {
  char tool[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", tool, sizeof(tool) - 1);
  if (length <= 0) return std::nullopt;
  const std::string path = std::string(tool, std::size_t(length)) + ".user";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  char text[32] = {};
  const bool trusted = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                       (info.st_uid == 0 || info.st_uid == ::geteuid()) && (info.st_mode & 022) == 0 &&
                       ::read(fd, text, sizeof(text) - 1) > 0;
  ::close(fd);
  if (!trusted) return std::nullopt;
  char* end = nullptr;
  const unsigned long user = std::strtoul(text, &end, 10);
  if (end == text || (*end != '\n' && *end != '\0') || user >= (unsigned long)(uid_t(-1)))
    return std::nullopt;
  return uid_t(user);
}

// Whether an argument's label names a secret: "setToken:app:uid:token:..."
// labels its second to sixth arguments; the first goes with the name.
bool secretLabel(std::string label) {
  std::transform(label.begin(), label.end(), label.begin(), [](unsigned char c) { return std::tolower(c); });
  return label.find("token") != std::string::npos || label.find("password") != std::string::npos ||
         label.find("secret") != std::string::npos;
}

// What the record shows of a secret: that it came, and the first four bytes
// of its SHA-256 digest, by which a reader that knows the secret tells it
// from another and no reader learns it.
std::string redacted(const std::string& secret) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(secret.data(), secret.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length < 4)
    return "(redacted)";
  char hex[9];
  std::snprintf(hex, sizeof(hex), "%02x%02x%02x%02x", digest[0], digest[1], digest[2], digest[3]);
  return std::string("(redacted ") + hex + ")";
}

// A request's arguments as the record shows them: secrets redacted, long ones cut.
json recordedArguments(const std::string& method, const json& arguments) {
  std::vector<std::string> labels;
  std::stringstream stream(method);
  for (std::string part; std::getline(stream, part, ':');) labels.push_back(part);
  json shown = json::array();
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const json& argument = arguments[i];
    const bool empty = argument.is_string() && argument.get_ref<const std::string&>().empty();
    const std::string text = argument.is_string() ? argument.get<std::string>() : argument.dump();
    if (i > 0 && i < labels.size() && secretLabel(labels[i]) && !empty)
      shown.push_back(redacted(text));
    else if (text.size() > kMaxRecordedArgumentBytes)
      shown.push_back(text.substr(0, kMaxRecordedArgumentBytes) + "... (" + std::to_string(text.size()) +
                      " bytes)");
    else
      shown.push_back(argument);
  }
  return shown;
}

class Helper {
 public:
  Helper(Options options, Listener& listener) : options_(std::move(options)), listener_(listener) {
    if (options_.record.empty()) return;
    // The record is its user's alone, whatever the umask or the mode of a record that was there before.
    const int fd =
        ::open(options_.record.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ::fchmod(fd, 0600) != 0 ||
        !(record_ = ::fdopen(fd, "a")))
      ::close(fd);
  }
  ~Helper() {
    if (record_) std::fclose(record_);
  }

  void write(json line) {
    if (!record_) return;
    json entry = json::object();
    entry["pid"] = ::getpid();
    for (auto& [key, value] : line.items()) entry[key] = value;
    const std::string text = entry.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    struct stat info {};
    if (::fstat(::fileno(record_), &info) != 0 || info.st_size + off_t(text.size()) > kMaxRecordBytes) {
      const std::string full = json{{"pid", ::getpid()}, {"event", "record full"}}.dump() + "\n";
      std::fwrite(full.data(), 1, full.size(), record_);
      std::fclose(record_);
      record_ = nullptr;
      return;
    }
    std::fwrite(text.data(), 1, text.size(), record_);
    std::fflush(record_);
  }

  void handle(const Listener::Request& request, Listener::Reply reply) {
    const std::string& method = request.method;
    servedSinceIdle_ = true;
    if (method == selector::iosOn) tunnel_ = "on";
    if (method == selector::iosOff) tunnel_ = "off";
    keep(method, request.arguments);
    write(json{
        {"request", method}, {"args", recordedArguments(method, request.arguments)}, {"tunnel", tunnel_}});
    if (options_.exitOn.contains(method)) {
      write(json{{"event", "exit"}, {"reason", method}});
      std::_Exit(0);
    }
    if (method == selector::exitHelper) {
      write(json{{"event", "exit"}, {"reason", method}});
      listener_.stop();
      return;
    }
    json values = json::array();
    if (method == selector::getVersion) {
      values = json::array({options_.version, options_.build});
    } else if (method == selector::access) {
      values = options_.refuseCode.empty() ? json::array({true, "", ""})
                                           : json::array({false, options_.refuseCode, options_.refuseName});
    } else if (method == selector::getTunnelVersion) {
      values = json::array({options_.tunnelVersion.empty() ? json() : json(options_.tunnelVersion)});
    }
    if (options_.dropReplies.contains("*") || options_.dropReplies.contains(method)) return;
    if (options_.replyDelayMs > 0)
      listener_.after(options_.replyDelayMs, [reply, values] { reply(values); });
    else
      reply(values);
  }

  // Records an "idle" event once the last client has gone after requests: a
  // client is dropped only after its last frame was read and handled, so
  // every request it sent is in the record by then. Exits once no client has
  // been connected for the configured time.
  void watchClients() {
    const auto now = std::chrono::steady_clock::now();
    if (listener_.clientCount() > 0) {
      lastClient_ = now;
    } else if (servedSinceIdle_) {
      servedSinceIdle_ = false;
      write(json{{"event", "idle"}});
    }
    if (options_.idleExitMs > 0 && now - lastClient_ > std::chrono::milliseconds(options_.idleExitMs)) {
      write(json{{"event", "exit"}, {"reason", "idle"}});
      listener_.stop();
      return;
    }
    listener_.after(50, [this] { watchClients(); });
  }

 private:
  // The last settings of each request of the protocol, within a size; nothing of other requests.
  void keep(const std::string& method, const json& arguments) {
    const auto& known = morvaleq::host::kHelperSelectors;
    if (method == selector::exitHelper || method == selector::getVersion ||
        std::find(known.begin(), known.end(), method) == known.end())
      return;
    if (arguments.dump(-1, ' ', false, json::error_handler_t::replace).size() > kMaxKeptArgumentBytes)
      settings_.erase(method);
    else
      settings_[method] = arguments;
  }

  Options options_;
  Listener& listener_;
  std::FILE* record_ = nullptr;
  std::string tunnel_ = "off";
  std::map<std::string, json> settings_;
  std::chrono::steady_clock::time_point lastClient_ = std::chrono::steady_clock::now();
  bool servedSinceIdle_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  const Options options = readOptions(argc, argv);
  if (options.socket.empty()) {
    std::fprintf(stderr, "helper: no socket given (--socket or MORVALEQ_XPC_SOCKET)\n");
    return 2;
  }
  Listener listener(options.socket);
  listener.setProblemLog(
      [](const std::string& problem) { std::fprintf(stderr, "helper: %s\n", problem.c_str()); });
  if (const auto user = recordedHelperUser()) listener.allowUser(*user);
  std::string error;
  if (!listener.listen(&error)) {
    std::fprintf(stderr, "helper: %s\n", error.c_str());
    return 1;
  }
  Helper helper(options, listener);
  helper.write(json{{"event", "start"}, {"version", options.version}, {"build", options.build}});
  listener.setHandler([&helper](const Listener::Request& request, Listener::Reply reply) {
    helper.handle(request, std::move(reply));
  });
  helper.watchClients();
  listener.run();
  return 0;
}
