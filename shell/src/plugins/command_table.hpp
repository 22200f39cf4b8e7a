#pragma once

// The file, network and system plug-ins are command tables: each command has the core's shape
// (commands/command.hpp), a plain function of its decoded arguments that answers a JSON value or
// a refusal text.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "commands/command.hpp"
#include "shell/app.hpp"
#include "shell/decode.hpp"
#include "shell/plugin.hpp"

namespace shell::plugins {

using velmiran::caller_window;
using velmiran::command;
using velmiran::Command;
using velmiran::kept_reply;
using velmiran::record_args;
using velmiran::Runs;

// Why a command did not do what was asked: the text the page's call is rejected with.
struct Refusal {
  std::string message;
};

// What a command answers: the value the call resolves with, or the refusal it rejects with.
using Answer = std::variant<Json, Refusal>;

// The outcome of a plug-in's answer.
velmiran::Outcome as_outcome(Answer answer);

// A plug-in made of a command table. The table is built once, at setup, from the app (its
// folders, context and runtime); an argument that does not decode is refused as
// "invalid args for command `<plugin>.<command>`: <why>", a bytes body likewise, and a handler
// that throws is refused with its exception's text.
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
  std::vector<Command> commands_;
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
