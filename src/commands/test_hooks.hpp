#pragma once

#include <optional>
#include <string>

#include "commands/table.hpp"

namespace velmiran {

// What only the tests use. The shipped program installs none: these exist only in programs built
// with the test hooks (src/test_hooks) and started with VELMIRAN_TEST_COMMANDS=1.
struct TestHooks {
  CommandTable commands;                      // commands only the tests call
  std::optional<std::string> context_file;    // replaces the built-in application description
  bool bridge_beside_windows = false;         // serves the browser bridge beside real windows
  std::optional<std::string> discord_app_id;  // replaces the build's Discord application id
  std::optional<std::string> updater_pubkey;  // replaces the update signing key
};

// Installs the hooks, once, before the first command.
void install_test_hooks(TestHooks hooks);
// The installed hooks, null when there are none.
const TestHooks* test_hooks();

}  // namespace velmiran
