#include <memory>

#include "platform/sha256.hpp"
#include "test_hooks/test_hooks.hpp"

namespace velmiran {
namespace {

// test_echo: answers `value` and emits it as "test:echo", for round trips through the bridge.
shell::Json test_echo(shell::App& app, const shell::Json& value) {
  app.emit("test:echo", value);
  return value;
}

// test_echo_bytes: answers the length and SHA-256 of a raw body.
shell::Json test_echo_bytes(const shell::Bytes& bytes) {
  const auto digest = platform::sha256_hex(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return shell::Json{{"length", bytes.size()}, {"sha256", digest}};
}

// test_count_bytes: answers the length of a raw body (throughput without hashing).
shell::Json test_count_bytes(const shell::Bytes& bytes) {
  return bytes.size();
}

void test_noop() {}

// test_open_link: hands `link` to the pages as a second launch with it would
// ("deep-link://new-url"), for the bridge, which has no second-launch hand-over.
void test_open_link(shell::App& app, const std::string& link) {
  app.emit("deep-link://new-url", shell::Json::array({link}));
}

// test_eval_in_window: runs `script` in the page of window `label` (benchmarks and window tests).
Result<Nothing> test_eval_in_window(shell::App& app, const std::string& label,
                                    const std::string& script) {
  auto* window = app.window(label);
  if (!window) return "window '" + label + "' not found";
  window->evaluate_script(script);
  return Nothing{};
}

// test_list_commands: every command and plug-in command the pages can call.
std::vector<std::string> test_list_commands(const shell::App& app) {
  std::vector<std::string> names;
  for (const auto& table : command_tables()) {
    for (const auto& command : table.commands) names.emplace_back(command.name);
  }
  for (const auto& command : test_commands().commands) names.emplace_back(command.name);
  auto plugin_commands = app.plugin_commands();
  names.insert(names.end(), plugin_commands.begin(), plugin_commands.end());
  return names;
}

}  // namespace

CommandTable test_commands() {
  static const Command commands[] = {
      command("test_echo", Runs::task, test_echo, the_app(), arg<shell::Json>("value")),
      command("test_echo_bytes", Runs::task, test_echo_bytes,
              raw_body("test_echo_bytes expects a raw body")),
      command("test_count_bytes", Runs::task, test_count_bytes,
              raw_body("test_count_bytes expects a raw body")),
      command("test_noop", Runs::main_thread, test_noop),
      command("test_open_link", Runs::main_thread, test_open_link, the_app(),
              arg<std::string>("link")),
      command("test_list_commands", Runs::main_thread, test_list_commands, the_app()),
      command("test_eval_in_window", Runs::main_thread, test_eval_in_window, the_app(),
              arg<std::string>("label"), arg<std::string>("script")),
  };
  return {"test hooks", commands};
}

}  // namespace velmiran
