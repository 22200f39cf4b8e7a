/*
 * Ends or restarts the program on command. A restart has two steps: a request sets restart_flag
 * and asks the app to exit with code 0, and restart_program() later replaces the process image
 * through execv, with the arguments of this run. The exit command leaves the flag alone, so
 * restart_requested() tells a plain exit from a restart.
 */
#include "shell/plugins/process.hpp"

#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "log/file.hpp"
#include "plugins/command_table.hpp"

namespace shell {
namespace {

using plugins::Answer;
using plugins::Runs;

struct ExitArgs {
  std::int32_t code;
};

std::atomic<bool> restart_flag{false};
std::mutex restart_program_mutex;
std::string restart_program_path;  // guarded by restart_program_mutex; empty: the running one

}  // namespace

template <>
struct Decoder<ExitArgs> {
  static ExitArgs decode(const Json& value) {
    return {RecordReader(value, "ExitArgs").required<std::int32_t>("code")};
  }
};

namespace {

// The arguments this process started with, program path first.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> arguments;
  for (std::size_t start = 0; start < all.size();) {
    const auto end = all.find('\0', start);
    // A zero byte ends each argument, so "app", 0, "-x", 0 gives "app" and "-x". Without a last
    // zero, `end` is npos, substr takes the rest and the next line ends the loop.
    arguments.push_back(all.substr(start, end - start));
    start = end == std::string::npos ? all.size() : end + 1;
  }
  return arguments;
}

// An update that replaced the program file leaves "/proc/self/exe" on the old, deleted one.
std::string program_file() {
  {
    // A program set by request_restart_into() wins; the block frees the lock before the file
    // system is read.
    std::lock_guard lock(restart_program_mutex);
    if (!restart_program_path.empty()) return restart_program_path;
  }
  constexpr std::string_view deleted = " (deleted)";
  std::error_code error;
  const auto running = std::filesystem::read_symlink("/proc/self/exe", error).string();
  if (!error && running.ends_with(deleted)) {
    // "/opt/app (deleted)" becomes "/opt/app", used when a file is there again; otherwise the link
    // itself still leads to the running program.
    const auto installed = running.substr(0, running.size() - deleted.size());
    if (std::filesystem::exists(installed, error)) return installed;
  }
  return "/proc/self/exe";
}

}  // namespace

bool restart_requested() {
  return restart_flag;
}

void request_restart_into(App& app, std::string program) {
  {
    std::lock_guard lock(restart_program_mutex);
    restart_program_path = std::move(program);
  }
  // Set after the path, so a thread that sees the flag also finds the program to start.
  restart_flag = true;
  app.exit(0);
}

void restart_program() {
  auto arguments = own_arguments();
  std::vector<char*> argv;
  // The pointers lead into `arguments`, which must stay alive and unchanged until execv.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const auto program = program_file();
  // Sockets, pipes and files of this run stay out of the next one.
  syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
  // Returns on failure only. The descriptors were marked close-on-exec rather than closed, so
  // after a failure they are still open for the log.
  execv(program.c_str(), argv.data());
  velmiran::log::error("shell::process",
                       "restart: cannot start " + program + ": " + std::strerror(errno));
}

std::shared_ptr<Plugin> make_process_plugin() {
  return std::make_shared<plugins::TablePlugin>("process", [](App& app) {
    return std::vector<plugins::Command>{
        plugins::command(
            "exit", Runs::main_thread,
            [&app](const ExitArgs& args) -> Answer {
              app.exit(args.code);
              return nullptr;
            },
            plugins::record_args<ExitArgs>()),
        plugins::command("restart", Runs::main_thread,
                         [&app]() -> Answer {
                           restart_flag = true;
                           app.exit(0);
                           return nullptr;
                         }),
    };
  });
}

}  // namespace shell
