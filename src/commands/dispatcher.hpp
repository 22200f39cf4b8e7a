#pragma once

#include <string_view>

#include "commands/table.hpp"

namespace velmiran {

// The one native entry point for the page's commands: true when `invoke` names a command
// (it is then answered, now or later), false for any other name.
bool invoke_handler(shell::App& app, shell::Invoke& invoke);

// Looks a command up by its exact, case-sensitive name.
const Command* find_command(std::string_view name);

// What a job answers when it fails abnormally (a thread or memory the system refused):
// "join: <what>".
Outcome join_failure(const std::exception& error);

}  // namespace velmiran
