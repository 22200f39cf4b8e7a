#pragma once

#include <functional>
#include <string_view>

#include "commands/call.hpp"
#include "commands/encode.hpp"

namespace velmiran {

// Where a command runs: on the main thread before the dispatcher returns, or as a task of the
// asynchronous runtime (arguments and states are then prepared inside the task).
enum class Runs { main_thread, task };

// The outcome of a handler, encoded for the page.
using Outcome = Result<shell::Json>;

struct Command {
  std::string_view name;
  Runs runs;
  Outcome (*handler)(Call&);
};

// Encodes a handler's typed result for the page.
template <class T>
Outcome answer(Result<T> result) {
  if (!result.ok()) return result.error();
  return encode(result.value());
}

// The answer of a command whose subsystem is not in this version: its arguments and states were
// prepared, then it fails with "Fonction non disponible dans cette version : <name>".
Outcome not_available(const Call& call);

void answer_reply(shell::Reply& reply, Outcome& outcome);

// For a main-thread command whose work waits on a child process or the disk: the arguments and
// states are prepared on the main thread, `work` runs on the blocking pool and answers from
// there, and the main thread goes on at once. Answers of such commands may therefore come in
// any order relative to later calls.
template <class Work>
Outcome answer_from_blocking_pool(Call& call, Work work) {
  auto reply = call.take_reply();
  call.app().runtime().spawn_blocking([reply, work = std::move(work)]() mutable {
    Outcome outcome = work();
    answer_reply(*reply, outcome);
  });
  return shell::Json();
}

// A blocking job's body; an exception escaping it (a thread or memory the system refused)
// answers "join: <what>" instead of leaving the call without an answer.
template <class Work>
Outcome joined(Work& work) {
  try {
    return work();
  } catch (const std::exception& error) {
    return CommandError(std::string("join: ") + error.what());
  }
}

// `answer_from_blocking_pool` for commands whose failed job answers "join: <what>".
template <class Work>
Outcome answer_from_blocking_job(Call& call, Work work) {
  return answer_from_blocking_pool(call,
                                   [work = std::move(work)]() mutable { return joined(work); });
}

// The one native entry point for the page's commands: true when `invoke` names a command
// (it is then answered, now or later), false for any other name.
bool invoke_handler(shell::App& app, shell::Invoke& invoke);

// Looks a command up by its exact, case-sensitive name.
const Command* find_command(std::string_view name);

// Commands that only tests may call, enabled by VELMIRAN_TEST_COMMANDS=1.
const Command* find_test_command(std::string_view name);
bool test_commands_enabled();

}  // namespace velmiran
