#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/result.hpp"
#include "shell/app.hpp"
#include "shell/decode.hpp"
#include "shell/invoke.hpp"

namespace velmiran {

// A parameter that could not be prepared: the call is rejected with `error` and the handler
// does not run.
struct Rejection {
  shell::Json error;
};

// "plugin:<plugin>|<command>" as refusals name a plug-in's command: "<plugin>.<command>".
std::string plugin_command_label(std::string_view command);

// What a command handler gets from the dispatcher, prepared in the order the handler asks.
class Call {
 public:
  Call(shell::App& app, shell::Invoke& invoke) : app_(app), invoke_(invoke) {}

  shell::App& app() { return app_; }
  const std::string& command() const { return invoke_.command; }
  // Label of the web view that invoked the command.
  const std::string& window() const { return invoke_.window; }

  // The raw bytes of the call, moved out; a JSON body is refused with `refusal`.
  shell::Bytes take_bytes(std::string_view refusal);

  template <class T>
  T& state(std::string_view key) {
    if (auto* state = app_.try_state<T>()) return *state;
    throw Rejection{"state not managed for field `" + std::string(key) + "` on command `" +
                    command() + "`. You must call `.manage()` before using this command"};
  }

  template <class T>
  T arg(std::string_view key) {
    const auto& value = field(key);
    if (value.is_null() && !args().contains(key)) {
      throw invalid(key, "command " + command() + " missing required key " + std::string(key));
    }
    return decoded<T>(key, value);
  }

  template <class T>
  std::optional<T> optional_arg(std::string_view key) {
    return decoded<std::optional<T>>(key, field(key));
  }

  // The whole JSON body as the record `T`.
  template <class T>
  T record() {
    try {
      return shell::decode<T>(body());
    } catch (const shell::DecodeError& error) {
      throw invalid_record(error.what());
    }
  }

  // The call's reply, for a handler that answers later.
  std::shared_ptr<shell::Reply> reply() { return invoke_.reply; }

 private:
  const shell::Json& args() const;
  const shell::Json& field(std::string_view key) const;
  const shell::Json& body() const;
  Rejection invalid(std::string_view key, const std::string& why) const;
  Rejection invalid_record(const std::string& why) const;

  template <class T>
  T decoded(std::string_view key, const shell::Json& value) {
    try {
      return shell::decode<T>(value);
    } catch (const shell::DecodeError& error) {
      throw invalid(key, error.what());
    }
  }

  shell::App& app_;
  shell::Invoke& invoke_;
};

}  // namespace velmiran
