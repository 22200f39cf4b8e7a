/*
 * Starts the application and ends its process. `run` builds the context on a thread with its own
 * large stack, then gives `shell::App` its splash state and handlers before entering its loop. The
 * loop's exit code and the errors caught here both end in `end_process`, which does not return.
 */
#include "lib.hpp"

#include <glib.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string_view>

#include "commands/dispatcher.hpp"
#include "platform/process_groups.hpp"
#include "shell/app.hpp"
#include "splash.hpp"

namespace velmiran {
namespace {

// The error text in `build_context_on_large_stack` names this size too; keep the two in step.
constexpr std::size_t context_stack_size = 8 * 1024 * 1024;

// Tests may replace the built-in description to check how a broken one is handled.
std::string context_json() {
  const char* file = std::getenv("VELMIRAN_CONTEXT_FILE");
  if (!file || !test_commands_enabled()) return std::string(shell::embedded_context_json());
  // A file that cannot be opened yields an empty text, which is passed on in place of the built-in
  // description.
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct ContextJob {
  std::optional<shell::AppContext> context;
  std::string error;
};

// An exception that left a thread's start routine would terminate the process, so its message is
// carried back in `job`. An empty `context` is what marks the failure.
void* build_context_job(void* data) {
  auto& job = *static_cast<ContextJob*>(data);
  try {
    job.context = shell::build_context(context_json(), shell::embedded_capability_json(),
                                       shell::embedded_ui());
  } catch (const std::exception& error) {
    job.error = error.what();
  }
  return nullptr;
}

// `_exit` runs no destructors or exit handlers and flushes no C streams, hence the explicit
// flushes. Objects still alive in `run`, the `App` among them, are not destroyed.
[[noreturn]] void end_process(int code) {
  platform::end_child_process_groups();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

[[noreturn]] void fatal(std::string_view message, int code) {
  std::cerr << "velmiran: " << message << std::endl;
  end_process(code);
}

bool has_flag(int argc, char** argv, std::string_view flag) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == flag) return true;
  }
  return false;
}

// `--browser-bridge` serves the pages to a browser instead of opening windows; tests may ask
// for both, to drive the real windows' process through the bridge.
shell::AppOptions app_options(int argc, char** argv) {
  // The flag turns the windows off whatever the environment says. The variable only adds the
  // bridge to them, and only while test commands are enabled.
  const bool bridge_only = has_flag(argc, argv, "--browser-bridge");
  const char* test_bridge = std::getenv("VELMIRAN_TEST_BRIDGE");
  const bool bridge_too =
      test_commands_enabled() && test_bridge && std::string_view(test_bridge) == "1";
  return {.windows = !bridge_only, .browser_bridge = bridge_only || bridge_too};
}

// The page draws its own title bar on the main window.
void setup(shell::App& app) {
  if (auto* main = app.window("main")) main->set_decorations(false);
}

}  // namespace

shell::AppContext build_context_on_large_stack() {
  ContextJob job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, context_stack_size);
  pthread_t thread;
  const int started = pthread_create(&thread, &attributes, build_context_job, &job);
  pthread_attr_destroy(&attributes);
  if (started != 0) fatal("unable to create thread with 8MiB stack", 101);
  pthread_setname_np(thread, "app-context");
  // `job` lives in this frame and the thread writes to it, so the join must come before `job` is
  // read or goes out of scope.
  pthread_join(thread, nullptr);
  if (!job.context)
    fatal("the generated application context failed during creation: " + job.error, 101);
  return std::move(*job.context);
}

void run(int argc, char** argv) {
  g_set_prgname("velmiran");
  g_set_application_name("Velmiran");
  auto context = build_context_on_large_stack();
  // Covers construction, registration and the loop alike: a `std::exception` from any of them ends
  // the process with its message and code 101.
  try {
    shell::App app(std::move(context), app_options(argc, argv));
    app.manage(std::make_shared<SplashState>());
    app.on_window_event(on_window_event);
    app.set_setup(setup);
    app.set_invoke_handler(invoke_handler);
    end_process(app.run());
  } catch (const std::exception& error) {
    fatal(error.what(), 101);
  }
}

}  // namespace velmiran
