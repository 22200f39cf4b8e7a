/*
 * Carries a command from the page's call to its answer. prepare turns the call into a PreparedCall
 * or answers it at once; run_prepared then executes the handler, and answer_outcome sends the
 * result if there is one. run_command chooses the thread: both steps in place, both in a spawned
 * task, or preparation in either place with the handler on the blocking pool. Exceptions from
 * these two steps become answers through the Faults functions.
 */
#include "commands/run.hpp"

namespace velmiran {
namespace {

Outcome fault_answer(const FaultAnswer& answer, const std::string& command) {
  try {
    // Rethrows the exception being handled to learn its type, so this function may be called only
    // from inside a catch block; elsewhere a bare throw ends the program.
    throw;
  } catch (const std::exception& error) {
    return answer(&error, command);
  } catch (...) {
    return answer(nullptr, command);
  }
}

// A handler that throws still answers its call.
std::optional<Outcome> run_prepared(const PreparedCall& prepared, const std::string& command,
                                    const FaultAnswer& fault) {
  try {
    return prepared();
  } catch (...) {
    return fault_answer(fault, command);
  }
}

// Prepares the call's values; a refusal or a fault answers the call and gives nothing to run.
std::optional<PreparedCall> prepare(const Command& command, const Faults& faults, shell::App& app,
                                    shell::Invoke& invoke) {
  try {
    // The Call is gone when this block ends, so a PreparedCall must not keep a reference to it.
    Call call(app, invoke);
    return command.prepare(call);
  } catch (const Rejection& rejection) {
    // A refusal carries its own answer and is sent as it stands, without passing through a fault
    // function.
    invoke.reply->reject(rejection.error);
  } catch (...) {
    // Uses `here` even for commands bound for the pool, because preparation has not left the
    // current thread.
    answer_reply(*invoke.reply, fault_answer(faults.here, invoke.command));
  }
  return std::nullopt;
}

void answer_outcome(shell::Reply& reply, const std::optional<Outcome>& outcome) {
  // An empty outcome means the handler kept the reply and will answer later; answering here too
  // would give the call two answers.
  if (outcome) answer_reply(reply, *outcome);
}

void run_here(const Command& command, const Faults& faults, shell::App& app,
              shell::Invoke& invoke) {
  const auto prepared = prepare(command, faults, app, invoke);
  if (!prepared) return;
  answer_outcome(*invoke.reply, run_prepared(*prepared, invoke.command, faults.here));
}

void run_on_pool(const Command& command, const Faults& faults, shell::App& app,
                 shell::Invoke& invoke) {
  auto prepared = prepare(command, faults, app, invoke);
  if (!prepared) return;
  // The job takes its own copies of the command name, reply and fault function, since `invoke` may
  // be gone by the time a pool thread runs it.
  app.runtime().spawn_blocking(
      [prepared = std::move(*prepared), command = invoke.command, reply = invoke.reply,
       fault = faults.pool] { answer_outcome(*reply, run_prepared(prepared, command, fault)); });
}

}  // namespace

void answer_reply(shell::Reply& reply, const Outcome& outcome) {
  if (outcome.ok()) return reply.resolve(outcome.value());
  reply.reject(outcome.error().value);
}

Runs contract_thread(Runs runs) {
  // Reduces the four modes to where preparation happens: main_thread_then_pool counts as
  // main_thread, task_then_pool as task.
  return runs == Runs::main_thread || runs == Runs::main_thread_then_pool ? Runs::main_thread
                                                                          : Runs::task;
}

void run_command(const Command& command, Faults faults, shell::App& app, shell::Invoke& invoke) {
  switch (command.runs) {
    case Runs::main_thread:
      run_here(command, faults, app, invoke);
      break;
    case Runs::main_thread_then_pool:
      run_on_pool(command, faults, app, invoke);
      break;
    case Runs::task:
      // The task owns `invoke` and `faults`, so the caller's `invoke` is moved from and must not
      // be used afterwards. `command` and `app` are only referenced and must outlive the task.
      app.runtime().spawn(
          [&command, faults = std::move(faults), &app, invoke = std::move(invoke)]() mutable {
            run_here(command, faults, app, invoke);
          });
      break;
    case Runs::task_then_pool:
      app.runtime().spawn(
          [&command, faults = std::move(faults), &app, invoke = std::move(invoke)]() mutable {
            run_on_pool(command, faults, app, invoke);
          });
      break;
  }
}

std::tuple<EventSink> params::Events::prepare(Call& call) const {
  // Captures the App itself and not `call`, so the sink still works after preparation ends, as
  // long as the App lives.
  return {[&app = call.app()](std::string_view event, const shell::Json& payload) {
    app.emit(event, payload);
  }};
}

}  // namespace velmiran
