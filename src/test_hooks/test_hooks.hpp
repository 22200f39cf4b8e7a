#pragma once

#include <optional>

#include "commands/test_hooks.hpp"

namespace velmiran {

CommandTable test_commands();

// The hooks the environment asks for: none without VELMIRAN_TEST_COMMANDS=1; then the test
// commands, VELMIRAN_CONTEXT_FILE's description, VELMIRAN_TEST_DISCORD_APP_ID's Discord
// application id, VELMIRAN_TEST_UPDATER_CA's and VELMIRAN_TEST_UPDATER_PUBKEY's certificates and
// signing key for the updater and, with VELMIRAN_TEST_BRIDGE=1, the bridge beside the windows.
std::optional<TestHooks> test_hooks_from_environment();

}  // namespace velmiran
