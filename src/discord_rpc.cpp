/*
 * Logs that Discord presence is unavailable and returns an empty state, starting nothing.
 */
#include "discord_rpc.hpp"

#include "log_file.hpp"

namespace velmiran {

DiscordRpcState spawn_discord_worker(shell::App&) {
  log::info("velmiran::discord_rpc",
            "[discord-rpc] présence Discord pas encore disponible dans cette version");
  return {};
}

}  // namespace velmiran
