/*
 * Turns environment variables into test settings: one function builds the optional hooks, the
 * other passes replacement hosts on to the download and cloud code.
 */
#include <cstdlib>
#include <string_view>

#include "cloud/base_url.hpp"
#include "platform/download_origin.hpp"
#include "test_hooks/test_hooks.hpp"

namespace velmiran {
namespace {

// Only the exact value "1" switches a flag on; "true" or "0" leaves it off.
bool flag_set(const char* name) {
  const char* value = std::getenv(name);
  return value && std::string_view(value) == "1";
}

}  // namespace

std::optional<TestHooks> test_hooks_from_environment() {
  if (!flag_set("VELMIRAN_TEST_COMMANDS")) return std::nullopt;
  TestHooks hooks{test_commands(), std::nullopt, flag_set("VELMIRAN_TEST_BRIDGE")};
  // getenv answers null only for an absent variable, so one set to nothing still counts as given.
  if (const char* file = std::getenv("VELMIRAN_CONTEXT_FILE")) hooks.context_file = file;
  if (const char* id = std::getenv("VELMIRAN_TEST_DISCORD_APP_ID")) hooks.discord_app_id = id;
  if (const char* key = std::getenv("VELMIRAN_TEST_UPDATER_PUBKEY")) hooks.updater_pubkey = key;
  return hooks;
}

void override_hosts_from_environment() {
  DownloadHostOverride host;
  if (const char* origin = std::getenv("VELMIRAN_DOWNLOAD_ORIGIN")) host.origin = origin;
  if (const char* file = std::getenv("VELMIRAN_TEST_DOWNLOAD_CA")) host.ca_file = file;
  override_download_host(std::move(host));
  if (const char* origin = std::getenv("VELMIRAN_CLOUD_ORIGIN")) override_cloud_origin(origin);
}

}  // namespace velmiran
