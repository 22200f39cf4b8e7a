/*
 * Turns command results into JSON through one overloaded name, so a caller writes encode(x)
 * whatever the type. The optional and vector forms call encode again on what they hold, so a
 * vector of optional texts comes out as an array of strings and nulls.
 */
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <vector>

#include "commands/result.hpp"
#include "shell/json.hpp"

namespace velmiran {

// Encoding of command results: records define `encode(const Record&)` next to their type.
inline shell::Json encode(const Nothing&) {
  return nullptr;
}
inline shell::Json encode(const shell::Json& value) {
  return value;
}
inline shell::Json encode(const std::string& value) {
  return value;
}
inline shell::Json encode(bool value) {
  return value;
}
inline shell::Json encode(double value) {
  return value;
}
template <std::integral T>
requires(!std::same_as<T, bool>) shell::Json encode(T value) {
  return value;
}

template <class T>
shell::Json encode(const std::optional<T>& value) {
  return value ? encode(*value) : shell::Json(nullptr);
}

template <class T>
shell::Json encode(const std::vector<T>& values) {
  // Starting from an array makes an empty vector come out as [] and not as null.
  auto array = shell::Json::array();
  for (const auto& value : values) array.push_back(encode(value));
  return array;
}

}  // namespace velmiran
