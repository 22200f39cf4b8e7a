/*
 * Lists the splash screen and quit commands, each forwarding to a function and wrapping its result
 * with `answer`. `splash_done` and `consume_splash_payload` share the managed `SplashState`.
 */
#include "commands/table.hpp"
#include "splash.hpp"
#include "splash_decode.hpp"

namespace velmiran {
namespace {

const Command commands[] = {
    {"show_splashscreen_window", Runs::main_thread,
     [](Call& call) { return answer(show_splashscreen_window(call.app())); }},
    {"splash_done", Runs::task,
     [](Call& call) {
       // The state is found by its type; the key only names it in the refusal.
       auto& state = call.state<SplashState>("splashState");
       auto payload = call.arg<SplashPayload>("payload");
       return answer(splash_done(call.app(), state, std::move(payload)));
     }},
    {"consume_splash_payload", Runs::main_thread,
     [](Call& call) {
       return answer(consume_splash_payload(call.state<SplashState>("splashState")));
     }},
    {"quit_app", Runs::main_thread, [](Call& call) { return answer(quit_app(call.app())); }},
};

}  // namespace

std::span<const Command> core_commands() { return commands; }

}  // namespace velmiran
