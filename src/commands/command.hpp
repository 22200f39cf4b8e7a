#pragma once

// The one shape of a command, for the core's tables and the shell's plug-ins alike: a name, where
// it runs, the states and arguments it prepares (in the order listed; the first that fails
// answers the call and the handler does not run) and its handler, a plain function of exactly the
// prepared values. A handler answers a `Result<T>`, an `Outcome`, a plain value with an `encode`,
// or nothing (void answers null); one that keeps the reply answers through it.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "commands/call.hpp"
#include "commands/encode.hpp"
#include "commands/event_sink.hpp"

namespace velmiran {

// Where a command runs. The page's contract knows two threads, main and task; the `_then_pool`
// forms prepare there, then run the handler on the blocking pool (work that waits on a child
// process, the disk or the network), so the thread that prepared goes on at once.
enum class Runs { main_thread, task, main_thread_then_pool, task_then_pool };

// The thread the page's contract names for the command: main_thread or task.
Runs contract_thread(Runs runs);

// The outcome of a handler, encoded for the page.
using Outcome = Result<shell::Json>;

// What a command prepares, for the tests and tools that read the tables.
struct Param {
  enum class Kind {
    state,
    arg,
    optional_arg,
    record,
    app,
    caller,
    raw_body,
    reply,
    events,
    received_at
  };
  Kind kind;
  std::string_view key;  // the state's or argument's name; empty for the others
};

// A prepared call: runs the handler with the prepared values; nothing when the handler keeps the
// reply to answer it later.
using PreparedCall = std::function<std::optional<Outcome>()>;

struct Command {
  std::string_view name;
  Runs runs;
  std::vector<Param> params;
  std::function<PreparedCall(Call&)> prepare;
  bool available = true;
};

// Encodes a handler's typed result for the page.
template <class T>
Outcome answer(Result<T> result) {
  if (!result.ok()) return result.error();
  return encode(result.value());
}

namespace params {

template <class T>
struct State {
  std::string_view key;
  Param describe() const { return {Param::Kind::state, key}; }
  std::tuple<T&> prepare(Call& call) const { return {call.state<T>(key)}; }
};

// A state that must be managed for the command to run, not passed to the handler.
template <class T>
struct NeededState {
  std::string_view key;
  Param describe() const { return {Param::Kind::state, key}; }
  std::tuple<> prepare(Call& call) const {
    call.state<T>(key);
    return {};
  }
};

template <class T>
struct Arg {
  std::string_view key;
  Param describe() const { return {Param::Kind::arg, key}; }
  std::tuple<T> prepare(Call& call) const { return {call.arg<T>(key)}; }
};

template <class T>
struct OptionalArg {
  std::string_view key;
  Param describe() const { return {Param::Kind::optional_arg, key}; }
  std::tuple<std::optional<T>> prepare(Call& call) const { return {call.optional_arg<T>(key)}; }
};

template <class T>
struct ArgOr {
  std::string_view key;
  T fallback;
  Param describe() const { return {Param::Kind::optional_arg, key}; }
  std::tuple<T> prepare(Call& call) const { return {call.optional_arg<T>(key).value_or(fallback)}; }
};

// The call's whole body as the record `T`.
template <class T>
struct Record {
  Param describe() const { return {Param::Kind::record, {}}; }
  std::tuple<T> prepare(Call& call) const { return {call.record<T>()}; }
};

struct App {
  Param describe() const { return {Param::Kind::app, {}}; }
  std::tuple<shell::App&> prepare(Call& call) const { return {call.app()}; }
};

// A value the subsystem builds from the application (its folders, events and states).
template <auto Make>
struct FromApp {
  Param describe() const { return {Param::Kind::app, {}}; }
  auto prepare(Call& call) const { return std::tuple{Make(call.app())}; }
};

struct Caller {
  Param describe() const { return {Param::Kind::caller, {}}; }
  std::tuple<std::string> prepare(Call& call) const { return {call.window()}; }
};

struct RawBody {
  std::string_view refusal;
  Param describe() const { return {Param::Kind::raw_body, {}}; }
  std::tuple<shell::Bytes> prepare(Call& call) const { return {call.take_bytes(refusal)}; }
};

struct KeptReply {
  Param describe() const { return {Param::Kind::reply, {}}; }
  std::tuple<std::shared_ptr<shell::Reply>> prepare(Call& call) const { return {call.reply()}; }
};

struct Events {
  Param describe() const { return {Param::Kind::events, {}}; }
  std::tuple<EventSink> prepare(Call& call) const;
};

struct ReceivedAt {
  Param describe() const { return {Param::Kind::received_at, {}}; }
  std::tuple<std::chrono::steady_clock::time_point> prepare(Call&) const {
    return {std::chrono::steady_clock::now()};
  }
};

}  // namespace params

// The managed state `T`, passed by reference.
template <class T>
params::State<T> state(std::string_view key) {
  return {key};
}
// The managed state `T` must exist; the handler reaches it otherwise (through the app).
template <class T>
params::NeededState<T> needs_state(std::string_view key) {
  return {key};
}
// The argument `key`, required.
template <class T>
params::Arg<T> arg(std::string_view key) {
  return {key};
}
// The argument `key` as an optional: missing or null gives nothing.
template <class T>
params::OptionalArg<T> optional_arg(std::string_view key) {
  return {key};
}
// The argument `key`, or `fallback` when it is missing or null.
template <class T>
params::ArgOr<T> arg_or(std::string_view key, T fallback) {
  return {key, std::move(fallback)};
}
// The call's whole body as the record `T` (the shell plug-ins' arguments).
template <class T>
params::Record<T> record_args() {
  return {};
}
inline params::App the_app() {
  return {};
}
template <auto Make>
params::FromApp<Make> from_app() {
  return {};
}
// The label of the window that invoked the command.
inline params::Caller caller_window() {
  return {};
}
// The raw bytes of the call; a JSON body is refused with `refusal`.
inline params::RawBody raw_body(std::string_view refusal) {
  return {refusal};
}
// The call's reply: the handler answers through it, later (a dialog on screen).
inline params::KeptReply kept_reply() {
  return {};
}
// Emits events to the pages.
inline params::Events event_sink() {
  return {};
}
// When the call reached the dispatcher.
inline params::ReceivedAt received_at() {
  return {};
}

// A handler's answer, whatever it returns, as the page receives it.
template <class R>
Outcome outcome_of(R&& result) {
  using Value = std::decay_t<R>;
  if constexpr (std::is_same_v<Value, Outcome>) {
    return std::forward<R>(result);
  } else if constexpr (requires {
                         result.ok();
                         result.error();
                       }) {
    return answer(std::forward<R>(result));
  } else if constexpr (requires { as_outcome(std::forward<R>(result)); }) {
    return as_outcome(std::forward<R>(result));
  } else {
    return encode(result);
  }
}

template <class Handler, class... Params>
Command command(std::string_view name, Runs runs, Handler handler, Params... params) {
  constexpr bool answers_later = (std::is_same_v<Params, params::KeptReply> || ...);
  return {name, runs, {params.describe()...}, [handler, params...](Call& call) -> PreparedCall {
            // Braces prepare the parameters in the order listed.
            auto values =
                std::apply([](auto&&... parts) { return std::tuple_cat(std::move(parts)...); },
                           std::tuple<decltype(params.prepare(call))...>{params.prepare(call)...});
            return [handler, values = std::move(values)]() mutable -> std::optional<Outcome> {
              if constexpr (answers_later) {
                std::apply(handler, values);
                return std::nullopt;
              } else if constexpr (std::is_void_v<decltype(std::apply(handler, values))>) {
                std::apply(handler, values);
                return Outcome(shell::Json());
              } else {
                return outcome_of(std::apply(handler, values));
              }
            };
          }};
}

}  // namespace velmiran
