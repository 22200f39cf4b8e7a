// A program that panics on purpose, for the panic report tests: it installs the hook the way the
// studio does (its log in <folder>/logs, standard error captured into it) and then fails as
// <case> says. Usage: panic_child <app data folder> <case> [reports-off]
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "log/capture.hpp"
#include "log/file.hpp"
#include "log/panic.hpp"
#include "shell/runtime.hpp"

namespace {

void panic_on_named_thread() {
  std::thread([] {
    velmiran::set_current_thread_name("export-video-worker");
    velmiran::panic("échec de l'export n°" + std::to_string(42));
  }).join();
}

void throw_a_number_on_an_unnamed_thread() {
  std::thread([] { throw 7; }).join();
}

void fail_in_a_task() {
  shell::Runtime runtime;
  runtime.spawn([] { throw std::runtime_error("tâche en échec (Bearer abc123def)"); });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::filesystem::path folder = argv[1];
  const std::string_view failure = argv[2];
  const bool reports = !(argc > 3 && std::string_view(argv[3]) == "reports-off");
  velmiran::log::open_log_file(folder / "logs");
  velmiran::log::capture_std_stream(STDERR_FILENO, velmiran::log::Level::warn);
  velmiran::install_panic_hook(folder, reports);
  if (failure == "named-thread") panic_on_named_thread();
  if (failure == "unnamed-thread") throw_a_number_on_an_unnamed_thread();
  if (failure == "segfault") ::raise(SIGSEGV);
  if (failure == "task") fail_in_a_task();
  // Survived: give the capture time to log what it read.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return 0;
}
