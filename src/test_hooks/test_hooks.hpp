#pragma once

#include <optional>

#include "commands/test_hooks.hpp"

namespace velmiran {

CommandTable test_commands();

// The hooks the environment asks for: none without VELMIRAN_TEST_COMMANDS=1; then the test
// commands, VELMIRAN_CONTEXT_FILE's description, VELMIRAN_TEST_DISCORD_APP_ID's Discord
// application id, VELMIRAN_TEST_UPDATER_PUBKEY's signing key for the updater and, with
// VELMIRAN_TEST_BRIDGE=1, the bridge beside the windows.
std::optional<TestHooks> test_hooks_from_environment();

// The stand-ins of a test run, whatever VELMIRAN_TEST_COMMANDS says: VELMIRAN_DOWNLOAD_ORIGIN in
// place of the build's download origin, VELMIRAN_TEST_DOWNLOAD_CA's certificates for it, and
// VELMIRAN_CLOUD_ORIGIN in place of the build's cloud origin. A program built without the test
// hooks reads none of them.
void override_hosts_from_environment();

}  // namespace velmiran
