#pragma once

// The one shape of the file, network and system plug-ins: a table of named commands, each a
// plain function of its decoded arguments that answers a JSON value or a refusal text.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "shell/app.hpp"
#include "shell/decode.hpp"
#include "shell/plugin.hpp"

namespace shell::plugins {

// Why a command did not do what was asked: the text the page's call is rejected with.
struct Refusal {
  std::string message;
};

// What a command answers: the value the call resolves with, or the refusal it rejects with.
using Answer = std::variant<Json, Refusal>;

void send(Reply& reply, const Answer& answer);

// Where a command runs. `main_thread` for GTK and quick answers; `blocking` on the runtime's
// blocking pool for file and network I/O, so the main loop never waits on the disk or network.
enum class Runs { main_thread, blocking };

// What a command gets: the call's JSON arguments and the label of the window that made it.
struct Request {
  const Json& args;
  const std::string& window;
};

// Runs a command with its request; answers through the reply, now or later.
using Handler = std::function<void(const Request& request, const std::shared_ptr<Reply>& reply)>;

struct Command {
  std::string_view name;
  Runs runs;
  Handler run;
};

// A command that answers at once: `fn(Args)` for a record with a `Decoder`, or `fn()`.
template <class Args = void, class Fn>
Handler answer_with(Fn fn) {
  return [fn = std::move(fn)](const Request& request, const std::shared_ptr<Reply>& reply) {
    if constexpr (std::is_void_v<Args>) {
      send(*reply, fn());
    } else {
      send(*reply, fn(decode<Args>(request.args)));
    }
  };
}

// A command that answers at once for its caller: `fn(Args, window label)`.
template <class Args, class Fn>
Handler answer_for_caller(Fn fn) {
  return [fn = std::move(fn)](const Request& request, const std::shared_ptr<Reply>& reply) {
    send(*reply, fn(decode<Args>(request.args), request.window));
  };
}

// A command that answers later: `fn(Args, reply)` keeps the reply until its work ends.
template <class Args, class Fn>
Handler answer_later(Fn fn) {
  return [fn = std::move(fn)](const Request& request, const std::shared_ptr<Reply>& reply) {
    fn(decode<Args>(request.args), reply);
  };
}

// A plug-in made of a command table. The table is built once, at setup, from the app (its
// folders, context and runtime); an argument that does not decode is refused as
// "invalid args for command `<plugin>.<command>`: <why>".
// Work on the blocking pool shares the table, so it may outlive the plug-in.
class TablePlugin final : public Plugin {
 public:
  using Build = std::function<std::vector<Command>(App&)>;

  TablePlugin(std::string name, Build build) : name_(std::move(name)), build_(std::move(build)) {}

  std::string_view name() const override { return name_; }
  void setup(App& app) override;
  bool handle(std::string_view command, Invoke& invoke) override;
  std::vector<std::string_view> commands() const override;

 private:
  std::string name_;
  Build build_;
  App* app_ = nullptr;
  std::shared_ptr<const std::vector<Command>> commands_;
};

// The argument of the many commands that take one path: {path}.
struct PathArgs {
  std::string path;
};

}  // namespace shell::plugins

template <>
struct shell::Decoder<shell::plugins::PathArgs> {
  static plugins::PathArgs decode(const Json& value) {
    return {RecordReader(value, "PathArgs").required<std::string>("path")};
  }
};

namespace shell::plugins {

// The capability's scope for a plug-in ({"allow": [...], "deny": [...]}), null when none.
Json capability_scope(const App& app, std::string_view plugin);

// Text from outside (file contents, file names) made valid UTF-8, invalid bytes replaced by
// U+FFFD, so an answer always encodes.
std::string valid_utf8(std::string_view text);

// ASCII letters in lower case; other bytes as they are (scheme, host and header names).
std::string ascii_lower(std::string_view text);

}  // namespace shell::plugins
