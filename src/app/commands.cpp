#include "app/file_open.hpp"
#include "app/splash.hpp"
#include "app/splash_decode.hpp"
#include "app/sync_commands.hpp"
#include "commands/table.hpp"
#include "media_server/server.hpp"
#include "platform/app_paths.hpp"
#include "platform/fonts.hpp"
#include "presence/discord_rpc.hpp"

namespace velmiran {
namespace {

const Command commands[] = {
    {"consume_pending_open_files", Runs::main_thread,
     [](Call& call) {
       return answer(consume_pending_open_files(call.state<PendingOpenState>("state")));
     }},
    {"consume_splash_payload", Runs::main_thread,
     [](Call& call) {
       return answer(consume_splash_payload(call.state<SplashState>("splashState")));
     }},
    {"discord_rpc_apply", Runs::main_thread,
     [](Call& call) {
       const auto& state = call.state<DiscordRpcState>("state");
       auto activity = call.optional_arg<DiscordActivityPayload>("activity");
       return answer(discord_rpc_apply(state, std::move(activity)));
     }},
    {"discord_rpc_shutdown", Runs::main_thread,
     [](Call& call) { return answer(discord_rpc_shutdown(call.state<DiscordRpcState>("state"))); }},
    {"dump_analytics_queue", Runs::main_thread,
     [](Call& call) { return answer(dump_analytics_queue(call.app())); }},
    {"get_linux_render_mode", Runs::main_thread,
     [](Call& call) { return answer(get_linux_render_mode(call.app())); }},
    {"get_media_server_url", Runs::main_thread,
     [](Call& call) {
       return answer(get_media_server_url(call.state<MediaServerState>("server")));
     }},
    {"get_vault_password", Runs::main_thread,
     [](Call& call) { return answer(get_vault_password(call.app())); }},
    {"list_system_fonts", Runs::task, [](Call&) { return answer(list_system_fonts()); }},
    {"open_microphone_settings", Runs::main_thread,
     [](Call&) { return answer(open_microphone_settings()); }},
    {"quit_app", Runs::main_thread, [](Call& call) { return answer(quit_app(call.app())); }},
    {"set_linux_render_mode", Runs::main_thread,
     [](Call& call) {
       auto mode = call.arg<std::string>("mode");
       return answer(set_linux_render_mode(call.app(), mode));
     }},
    {"show_splashscreen_window", Runs::main_thread,
     [](Call& call) { return answer(show_splashscreen_window(call.app())); }},
    {"splash_done", Runs::task,
     [](Call& call) {
       auto& state = call.state<SplashState>("splashState");
       auto payload = call.arg<SplashPayload>("payload");
       return answer(splash_done(call.app(), state, std::move(payload)));
     }},
    {"start_system_dictation", Runs::main_thread,
     [](Call& call) { return answer(start_system_dictation(call.app())); }},
};

}  // namespace

std::span<const Command> core_commands() {
  return commands;
}

}  // namespace velmiran
