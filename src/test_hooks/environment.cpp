#include <cstdlib>
#include <string_view>

#include "test_hooks/test_hooks.hpp"

namespace velmiran {
namespace {

bool flag_set(const char* name) {
  const char* value = std::getenv(name);
  return value && std::string_view(value) == "1";
}

}  // namespace

std::optional<TestHooks> test_hooks_from_environment() {
  if (!flag_set("VELMIRAN_TEST_COMMANDS")) return std::nullopt;
  TestHooks hooks{test_commands(), std::nullopt, flag_set("VELMIRAN_TEST_BRIDGE")};
  if (const char* file = std::getenv("VELMIRAN_CONTEXT_FILE")) hooks.context_file = file;
  if (const char* id = std::getenv("VELMIRAN_TEST_DISCORD_APP_ID")) hooks.discord_app_id = id;
  if (const char* file = std::getenv("VELMIRAN_TEST_UPDATER_CA")) hooks.updater_ca_file = file;
  if (const char* key = std::getenv("VELMIRAN_TEST_UPDATER_PUBKEY")) hooks.updater_pubkey = key;
  return hooks;
}

}  // namespace velmiran
