#include <glib.h>

#include <memory>

#include "commands/dispatcher.hpp"

namespace velmiran {
namespace {

// test_echo: answers `value` and emits it as "test:echo", for round trips through the bridge.
Outcome test_echo(Call& call) {
  auto value = call.arg<shell::Json>("value");
  call.app().emit("test:echo", value);
  return value;
}

// test_echo_bytes: answers the length and SHA-256 of a raw body.
Outcome test_echo_bytes(Call& call) {
  const auto* bytes = std::get_if<shell::Bytes>(&call.request());
  if (!bytes) return CommandError("test_echo_bytes expects a raw body");
  std::unique_ptr<gchar, decltype(&g_free)> digest(
      g_compute_checksum_for_data(G_CHECKSUM_SHA256, bytes->data(), bytes->size()), &g_free);
  return shell::Json{{"length", bytes->size()}, {"sha256", digest.get()}};
}

// test_count_bytes: answers the length of a raw body (throughput without hashing).
Outcome test_count_bytes(Call& call) {
  const auto* bytes = std::get_if<shell::Bytes>(&call.request());
  if (!bytes) return CommandError("test_count_bytes expects a raw body");
  return shell::Json(bytes->size());
}

Outcome test_noop(Call&) {
  return shell::Json();
}

// test_eval_in_window: runs `script` in the page of window `label` (benchmarks and window tests).
Outcome test_eval_in_window(Call& call) {
  const auto label = call.arg<std::string>("label");
  const auto script = call.arg<std::string>("script");
  auto* window = call.app().window(label);
  if (!window) return CommandError("window '" + label + "' not found");
  window->evaluate_script(script);
  return shell::Json();
}

const Command test_commands[] = {
    {"test_echo", Runs::task, test_echo},
    {"test_echo_bytes", Runs::task, test_echo_bytes},
    {"test_count_bytes", Runs::task, test_count_bytes},
    {"test_noop", Runs::main_thread, test_noop},
    {"test_eval_in_window", Runs::main_thread, test_eval_in_window},
};

}  // namespace

const Command* find_test_command(std::string_view name) {
  for (const auto& command : test_commands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

}  // namespace velmiran
