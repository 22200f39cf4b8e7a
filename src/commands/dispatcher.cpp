#include "commands/dispatcher.hpp"

#include <cstdlib>
#include <unordered_map>

#include "commands/table.hpp"
#include "log/panic.hpp"

namespace velmiran {
namespace {

const std::unordered_map<std::string_view, const Command*>& command_index() {
  static const auto index = [] {
    std::unordered_map<std::string_view, const Command*> map;
    for (auto table :
         {core_commands(), proxy_commands(), audio_commands(), media_cache_commands(),
          video_export_commands(), dubbing_commands(), projects_commands(), separation_commands(),
          speech_commands(), cloud_commands(), updater_commands()}) {
      for (const auto& command : table) map.emplace(command.name, &command);
    }
    return map;
  }();
  return index;
}

}  // namespace

void answer_reply(shell::Reply& reply, Outcome& outcome) {
  if (outcome.ok()) return reply.resolve(outcome.value());
  reply.reject(outcome.error().value);
}

namespace {

// A handler that throws is a fault of ours: the page still gets an answer, and the log a trace.
void run_command(const Command& command, shell::App& app, shell::Invoke& invoke) {
  try {
    Call call(app, invoke);
    auto outcome = command.handler(call);
    if (call.reply_taken()) return;
    answer_reply(*invoke.reply, outcome);
  } catch (const Rejection& rejection) {
    invoke.reply->reject(rejection.error);
  } catch (...) {
    report_panic(panic_info(std::current_exception()));
    invoke.reply->reject("Erreur interne pendant la commande " + invoke.command);
  }
}

}  // namespace

const Command* find_command(std::string_view name) {
  const auto found = command_index().find(name);
  if (found != command_index().end()) return found->second;
  return test_commands_enabled() ? find_test_command(name) : nullptr;
}

Outcome not_available(const Call& call) {
  return CommandError("Fonction non disponible dans cette version : " + call.command());
}

bool test_commands_enabled() {
  static const bool enabled = [] {
    const char* flag = std::getenv("VELMIRAN_TEST_COMMANDS");
    return flag && std::string_view(flag) == "1";
  }();
  return enabled;
}

bool invoke_handler(shell::App& app, shell::Invoke& invoke) {
  const auto* command = find_command(invoke.command);
  if (!command) return false;
  if (command->runs == Runs::main_thread) {
    run_command(*command, app, invoke);
  } else {
    app.runtime().spawn([command, &app, invoke = std::move(invoke)]() mutable {
      run_command(*command, app, invoke);
    });
  }
  return true;
}

}  // namespace velmiran
