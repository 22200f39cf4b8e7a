#include "commands/dispatcher.hpp"

#include <unordered_map>

#include "commands/test_hooks.hpp"
#include "log/panic.hpp"

namespace velmiran {
namespace {

struct Entry {
  const Command* command;
  const CommandTable* table;
};

const std::unordered_map<std::string_view, Entry>& command_index() {
  static const auto index = [] {
    std::unordered_map<std::string_view, Entry> map;
    for (const auto& table : command_tables()) {
      for (const auto& command : table.commands) map.emplace(command.name, Entry{&command, &table});
    }
    return map;
  }();
  return index;
}

std::optional<TestHooks>& installed_hooks() {
  static std::optional<TestHooks> hooks;
  return hooks;
}

const std::unordered_map<std::string_view, Entry>& test_command_index() {
  static const auto index = [] {
    std::unordered_map<std::string_view, Entry> map;
    const auto& table = installed_hooks()->commands;
    for (const auto& command : table.commands) map.emplace(command.name, Entry{&command, &table});
    return map;
  }();
  return index;
}

const Entry* find_entry(std::string_view name) {
  if (const auto found = command_index().find(name); found != command_index().end()) {
    return &found->second;
  }
  if (!test_hooks()) return nullptr;
  const auto found = test_command_index().find(name);
  return found == test_command_index().end() ? nullptr : &found->second;
}

Outcome internal_error(const std::string& command) {
  report_panic(panic_info(std::current_exception()));
  return CommandError("Erreur interne pendant la commande " + command);
}

// A handler that throws is a fault of ours: the page still gets an answer, and the log a trace.
Outcome run_prepared(const PreparedCall& prepared, const std::string& command,
                     Outcome (*fault)(const std::exception&)) {
  try {
    return prepared();
  } catch (const std::exception& error) {
    if (fault) return fault(error);
    return internal_error(command);
  } catch (...) {
    return internal_error(command);
  }
}

// Prepares the call's values; a refusal or a fault answers the call and gives nothing to run.
std::optional<PreparedCall> prepare(const Command& command, shell::App& app,
                                    shell::Invoke& invoke) {
  try {
    Call call(app, invoke);
    return command.prepare(call);
  } catch (const Rejection& rejection) {
    invoke.reply->reject(rejection.error);
  } catch (...) {
    auto outcome = internal_error(invoke.command);
    answer_reply(*invoke.reply, outcome);
  }
  return std::nullopt;
}

void run_here(const Entry& entry, shell::App& app, shell::Invoke& invoke) {
  const auto prepared = prepare(*entry.command, app, invoke);
  if (!prepared) return;
  auto outcome = run_prepared(*prepared, invoke.command, nullptr);
  answer_reply(*invoke.reply, outcome);
}

void run_on_pool(const Entry& entry, shell::App& app, shell::Invoke& invoke) {
  auto prepared = prepare(*entry.command, app, invoke);
  if (!prepared) return;
  app.runtime().spawn_blocking([prepared = std::move(*prepared), command = invoke.command,
                                reply = invoke.reply, fault = entry.table->pool_fault] {
    auto outcome = run_prepared(prepared, command, fault);
    answer_reply(*reply, outcome);
  });
}

}  // namespace

void answer_reply(shell::Reply& reply, Outcome& outcome) {
  if (outcome.ok()) return reply.resolve(outcome.value());
  reply.reject(outcome.error().value);
}

Runs contract_thread(Runs runs) {
  return runs == Runs::main_thread || runs == Runs::main_thread_then_pool ? Runs::main_thread
                                                                          : Runs::task;
}

const Command* find_command(std::string_view name) {
  const auto* entry = find_entry(name);
  return entry ? entry->command : nullptr;
}

Outcome not_available(std::string_view command) {
  return CommandError("Fonction non disponible dans cette version : " + std::string(command));
}

Outcome join_failure(const std::exception& error) {
  return CommandError(std::string("join: ") + error.what());
}

void install_test_hooks(TestHooks hooks) {
  installed_hooks() = std::move(hooks);
}

const TestHooks* test_hooks() {
  return installed_hooks() ? &*installed_hooks() : nullptr;
}

bool invoke_handler(shell::App& app, shell::Invoke& invoke) {
  const auto* entry = find_entry(invoke.command);
  if (!entry) return false;
  switch (entry->command->runs) {
    case Runs::main_thread:
      run_here(*entry, app, invoke);
      break;
    case Runs::main_thread_then_pool:
      run_on_pool(*entry, app, invoke);
      break;
    case Runs::task:
      app.runtime().spawn(
          [entry, &app, invoke = std::move(invoke)]() mutable { run_here(*entry, app, invoke); });
      break;
    case Runs::task_then_pool:
      app.runtime().spawn([entry, &app, invoke = std::move(invoke)]() mutable {
        run_on_pool(*entry, app, invoke);
      });
      break;
  }
  return true;
}

std::tuple<EventSink> params::Events::prepare(Call& call) const {
  return {[&app = call.app()](std::string_view event, const shell::Json& payload) {
    app.emit(event, payload);
  }};
}

}  // namespace velmiran
