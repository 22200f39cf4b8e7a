#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "shell/main_loop.hpp"
#include "shell/plugins/process.hpp"
#include "support/temporary_home.hpp"

namespace {

using shell::Json;

std::string own_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The program restarted by `RestartProgram` below: it reports its command line and whether the
// descriptor named in VELMIRAN_RESTART_FD reached it, then leaves before running any test.
const bool restarted_probe = [] {
  const char* report = std::getenv("VELMIRAN_RESTART_REPORT");
  if (!report) return false;
  const int fd = std::atoi(std::getenv("VELMIRAN_RESTART_FD"));
  std::ofstream(report) << own_command_line() << '\n'
                        << (fcntl(fd, F_GETFD) == -1 ? "closed" : "inherited");
  std::error_code ignored;
  std::filesystem::remove_all(testing_support::temporary_home.root(), ignored);
  _exit(0);
}();

// Runs the app's main loop with only the process plug-in, which receives `command` once the
// loop runs; the exit code of the loop and the command's answer.
std::pair<int, Json> run_with(const std::string& command, const Json& args) {
  shell::App app(shell::build_context(shell::embedded_context_json(),
                                      shell::embedded_capability_json(), shell::embedded_ui()),
                 shell::AppOptions{.windows = false});
  auto plugin = shell::make_process_plugin();
  app.add_plugin(plugin);
  Json answer = "no answer";
  app.set_setup([&](shell::App&) {
    shell::post_main([&] {
      shell::Invoke invoke{"plugin:process|" + command, args, "main",
                           std::make_shared<shell::Reply>([&](bool ok, std::string json) {
                             answer = ok ? Json::parse(json) : Json("refused: " + json);
                           })};
      plugin->handle(command, invoke);
    });
  });
  const int code = app.run();
  return {code, answer};
}

TEST(ProcessPlugin, ExitEndsTheMainLoopWithTheCode) {
  EXPECT_EQ(run_with("exit", {{"code", 3}}), (std::pair<int, Json>{3, nullptr}));
  EXPECT_FALSE(shell::restart_requested());
}

TEST(ProcessPlugin, RestartEndsTheLoopAndAsksForTheRestart) {
  EXPECT_EQ(run_with("restart", Json::object()), (std::pair<int, Json>{0, nullptr}));
  EXPECT_TRUE(shell::restart_requested());
}

TEST(ProcessPlugin, RestartProgramRunsTheSameCommandLineWithoutOurDescriptors) {
  const auto report = testing_support::temporary_home.fresh_folder("restart") / "report";
  const int open_file = ::open("/dev/null", O_RDONLY);  // not close-on-exec
  ASSERT_GE(open_file, 0);
  const pid_t child = fork();
  if (child == 0) {
    setenv("VELMIRAN_RESTART_REPORT", report.c_str(), 1);
    setenv("VELMIRAN_RESTART_FD", std::to_string(open_file).c_str(), 1);
    shell::restart_program();
    _exit(111);
  }
  ::close(open_file);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(report, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), own_command_line() + "\nclosed");
}

}  // namespace
