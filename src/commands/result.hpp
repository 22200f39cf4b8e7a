#pragma once

#include <string>
#include <utility>

#include "platform/result.hpp"
#include "shell/json.hpp"

namespace velmiran {

// A command's failure as the page receives it: a text for the user (most commands) or a record
// (the audio and upload errors).
struct CommandError {
  shell::Json value;

  CommandError(std::string text) : value(std::move(text)) {}  // NOLINT: texts convert implicitly
  CommandError(const char* text) : value(text) {}             // NOLINT
  static CommandError record(shell::Json value) { return CommandError(std::move(value), 0); }

  bool operator==(const CommandError&) const = default;

 private:
  CommandError(shell::Json value, int) : value(std::move(value)) {}
};

// A command's value or the failure the page receives.
template <class T>
using Result = BasicResult<T, CommandError>;

}  // namespace velmiran
