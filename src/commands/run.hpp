#pragma once

#include <exception>
#include <functional>
#include <string>

#include "commands/command.hpp"
#include "shell/app.hpp"
#include "shell/invoke.hpp"

namespace velmiran {

// What a call answers when preparing it or running its handler throws (refusals aside): `error`
// is null for a throw that is no `std::exception`; `command` is the call's command.
using FaultAnswer = std::function<Outcome(const std::exception* error, const std::string& command)>;

struct Faults {
  FaultAnswer here;  // while preparing, and handlers run where the call was prepared
  FaultAnswer pool;  // handlers run on the blocking pool
};

// Prepares `command` and runs its handler where the command runs, then answers the call, unless
// the handler keeps the reply. `command` outlives the call (tables live as long as the program).
void run_command(const Command& command, Faults faults, shell::App& app, shell::Invoke& invoke);

void answer_reply(shell::Reply& reply, const Outcome& outcome);

}  // namespace velmiran
