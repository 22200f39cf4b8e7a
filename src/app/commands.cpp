/*
 * Builds the table through which pages reach the core functions of the application by name. An
 * entry pairs a command name with where it runs, the function that does the work and the source of
 * its parameters: a managed state, the app itself or a named argument of the call. Parameters are
 * listed in the order in which the function takes them.
 */
#include "app/file_open.hpp"
#include "app/render_mode.hpp"
#include "app/splash.hpp"
#include "app/splash_decode.hpp"
#include "app/vault_password.hpp"
#include "app/voice_input.hpp"
#include "cloud/base_url.hpp"
#include "commands/table.hpp"
#include "media_server/server.hpp"
#include "platform/app_paths.hpp"
#include "platform/fonts.hpp"
#include "presence/discord_rpc.hpp"

namespace velmiran {

// splash_done is a task because it waits for an answer from the main thread;
// show_splashscreen_window touches its window directly and so runs there.
CommandTable core_commands() {
  // Built once, on the first call, and kept for the life of the process, so a table that merely
  // points to these entries stays valid.
  static const Command commands[] = {
      command("consume_pending_open_files", Runs::main_thread, consume_pending_open_files,
              state<PendingOpenState>("state")),
      command("consume_splash_payload", Runs::main_thread, consume_splash_payload,
              state<SplashState>("splashState")),
      command("discord_rpc_apply", Runs::main_thread, discord_rpc_apply,
              state<DiscordRpcState>("state"), optional_arg<DiscordActivityPayload>("activity")),
      command("discord_rpc_shutdown", Runs::main_thread, discord_rpc_shutdown,
              state<DiscordRpcState>("state")),
      command("dump_analytics_queue", Runs::main_thread, dump_analytics_queue, the_app()),
      command("get_cloud_base_url", Runs::main_thread, cloud_base_url),
      command("get_linux_render_mode", Runs::main_thread, get_linux_render_mode, the_app()),
      command("get_media_server_url", Runs::main_thread, media_server_url,
              state<MediaServerState>("server")),
      command("get_vault_password", Runs::main_thread, get_vault_password, the_app()),
      command("list_system_fonts", Runs::task, list_system_fonts),
      command("open_microphone_settings", Runs::main_thread, open_microphone_settings),
      command("quit_app", Runs::main_thread, quit_app, the_app()),
      command("set_linux_render_mode", Runs::main_thread, set_linux_render_mode, the_app(),
              arg<std::string>("mode")),
      command("show_splashscreen_window", Runs::main_thread, show_splashscreen_window, the_app()),
      command("splash_done", Runs::task, splash_done, the_app(), state<SplashState>("splashState"),
              arg<SplashPayload>("payload")),
      command("start_system_dictation", Runs::main_thread, start_system_dictation, the_app()),
  };
  return {"application core", commands};
}

}  // namespace velmiran
