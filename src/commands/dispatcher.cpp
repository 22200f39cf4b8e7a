/*
 * Finds the handler of an incoming call by command name and runs it. `invoke_handler` looks in an
 * index of the command tables, then in the installed test hooks, and passes the entry to
 * `run_command` together with the answers to give when a handler or its pool work throws. Both
 * indexes are built once, on first use, and point into the tables, which must stay in place.
 */
#include "commands/dispatcher.hpp"

#include <unordered_map>

#include "commands/run.hpp"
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
      // `emplace` keeps the entry already there, so the earlier table wins a duplicate name.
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
    // Requires installed hooks, which `find_entry` checks first; hooks installed after the first
    // use do not refresh this index.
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
  // Call this only while an exception is being handled, as `std::current_exception` is null
  // otherwise.
  report_panic(panic_info(std::current_exception()));
  return CommandError("Erreur interne pendant la commande " + command);
}

// A handler that throws is a fault of ours: the page still gets an answer, and the log a trace;
// the table may answer what its pool work throws.
Faults core_faults(const CommandTable& table) {
  return {[](const std::exception*, const std::string& command) { return internal_error(command); },
          [fault = table.pool_fault](const std::exception* error, const std::string& command) {
            // With `join_failure` as the table's fault, an exception saying `x` answers `join: x`
            // without `report_panic`; a null error or a table with no fault goes to
            // `internal_error`.
            return error && fault ? fault(*error) : internal_error(command);
          }};
}

}  // namespace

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
  run_command(*entry->command, core_faults(*entry->table), app, invoke);
  // True means the name was known, even if the call was then refused.
  return true;
}

}  // namespace velmiran
