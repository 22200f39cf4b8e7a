#pragma once

#include <string>
#include <utility>
#include <variant>

#include "platform/nothing.hpp"
#include "shell/json.hpp"

namespace velmiran {

// A command's failure as the page receives it: a text for the user (most commands) or a record
// (the audio and upload errors).
struct CommandError {
  shell::Json value;

  CommandError(std::string text) : value(std::move(text)) {}  // NOLINT: texts convert implicitly
  CommandError(const char* text) : value(text) {}             // NOLINT
  static CommandError record(shell::Json value) { return CommandError(std::move(value), 0); }

 private:
  CommandError(shell::Json value, int) : value(std::move(value)) {}
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : outcome_(std::in_place_index<0>, std::move(value)) {}             // NOLINT
  Result(CommandError error) : outcome_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
  // A text is an error, except for commands that answer a text: they name errors explicitly.
  Result(const char* text) requires(!std::is_same_v<T, std::string>)  // NOLINT
      : Result(CommandError(text)) {}
  Result(std::string text) requires(!std::is_same_v<T, std::string>)  // NOLINT
      : Result(CommandError(std::move(text))) {}

  bool ok() const { return outcome_.index() == 0; }
  T& value() { return std::get<0>(outcome_); }
  const T& value() const { return std::get<0>(outcome_); }
  const CommandError& error() const { return std::get<1>(outcome_); }

 private:
  std::variant<T, CommandError> outcome_;
};

}  // namespace velmiran
